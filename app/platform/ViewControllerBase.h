#pragma once

#include "platform/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

// The sender of an action; actions here ignore it.
using Sender = const void*;

// A screen controller whose view is loaded from the interface file of its name when first
// needed; the file's buttons send the actions that nibActions names.
class ViewControllerBase {
  public:
    explicit ViewControllerBase(std::string nibName) : nibName_(std::move(nibName)) {}
    virtual ~ViewControllerBase() = default;

    const std::string& nibName() const { return nibName_; }
    std::shared_ptr<View> view();
    // Installs a view made elsewhere in place of the interface file's.
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    virtual void viewDidLoad() {}

  protected:
    using Actions = std::map<std::string, std::function<void()>>;
    virtual Actions nibActions() = 0;

  private:
    std::string nibName_;
    std::shared_ptr<View> view_;
};

} // namespace platform
