#pragma once

#include "runner/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// The sender of an action; actions here ignore it.
using Sender = const void*;

// A screen controller whose view is made elsewhere: by the window from the interface file of
// its name (FormLoader::load), whose buttons send the actions that nibActions names, or by a front
// end without a window (setView).
class ScreenController {
  public:
    explicit ScreenController(std::string nibName) : nibName_(std::move(nibName)) {}
    virtual ~ScreenController() = default;

    const std::string& nibName() const { return nibName_; }
    // None until one is set or loaded.
    std::shared_ptr<View> view() const { return view_; }
    // Installs a view made elsewhere in place of the interface file's.
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    virtual void viewDidLoad() {}

  protected:
    using Actions = std::map<std::string, std::function<void()>>;
    virtual Actions nibActions() = 0;

  private:
    friend class FormLoader;
    std::string nibName_;
    std::shared_ptr<View> view_;
};
