/*
 * Keeps the last link read and the last change of interface, and puts both into words for the
 * status. observe takes in each reading; describe changes nothing here and can be called before
 * the first one.
 */
#include "model/LinkWatch.h"

void LinkWatch::observe(std::optional<Link> link, std::chrono::system_clock::time_point at,
                        std::chrono::steady_clock::time_point steadyAt) {
    read_ = true;
    current_ = std::move(link);
    // The previous interface is kept while there is no link: eth0, then none, then wlan0 still
    // counts as a change from eth0 to wlan0.
    if (!current_ || current_->interface.empty()) {
        return;
    }
    if (!previousInterface_.empty() && previousInterface_ != current_->interface) {
        changedFrom_ = previousInterface_;
        changedAt_ = at;
        changedAtSteady_ = steadyAt;
    }
    previousInterface_ = current_->interface;
}

void LinkWatch::describe(RunStatus& status, std::chrono::steady_clock::time_point now) const {
    if (!read_) {
        return;
    }
    if (!current_ || current_->interface.empty()) {
        status.link = "no route to the host";
    } else if (!current_->carrier) {
        // Nothing leaves by a link without carrier: it carries nothing, from no address.
        status.link = RunStatus::oneLine(current_->interface) + " is down, no carrier";
    } else {
        // Interface names and addresses come from the system: one clean line each.
        status.link = "via " + RunStatus::oneLine(current_->interface);
        if (!current_->source.empty()) {
            status.link += " from " + RunStatus::oneLine(current_->source);
        }
        if (current_->cellular) {
            status.link += ", cellular";
        }
    }
    // The steady clock measures the age, so setting the system's clock neither stretches nor cuts
    // the notice; the wall time is just shown.
    if (changedAtSteady_ && now - *changedAtSteady_ < changeShownFor) {
        status.linkChange = "link changed: " + RunStatus::oneLine(changedFrom_) + " \u2192 " +
                            RunStatus::oneLine(previousInterface_) + " at " +
                            RunStatus::clockTime(changedAt_);
    }
}
