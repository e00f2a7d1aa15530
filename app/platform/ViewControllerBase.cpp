#include "platform/ViewControllerBase.h"

#include "platform/Nib.h"

namespace platform {

std::shared_ptr<View> ViewControllerBase::view() {
    if (!view_) {
        view_ = Nib::instantiate(nibName_, nibActions());
        viewDidLoad();
    }
    return view_;
}

} // namespace platform
