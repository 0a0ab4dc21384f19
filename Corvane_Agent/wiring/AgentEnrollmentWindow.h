#pragma once

#include <memory>

#include "Corvane_Agent/enrollment/DeviceNameEditSheet.h"
#include "Corvane_Agent/enrollment/EnrollmentWindow.h"
#include "Corvane_Agent/wiring/AgentDeps.h"

// The wiring of the enrollment window and of the Settings tab's rename sheet: their models over
// the agent's enrollment state, device-name sources, server clients and the desktop's workspace.
// `deps` must outlive what is made here.
namespace corvane::wiring {

// The enrollment window "enrollVC": the process's enrollment state, the machine's device-name
// sources, the enrollment request's collaborators (the agent's session, clock and enrollment
// service, the profile watch) and Workspace::shared(); the sign-up and push-certificate help
// pages are "SignUpPageURL" and "ApnsHelpPageURL" of the agent configuration (none: a click
// opens nothing). `presenter` must outlive the model and its sheets.
std::shared_ptr<EnrollViewController> makeAgentEnrollmentWindow(
    AgentDeps& deps, EnrollmentWindowPresenter& presenter);

// The rename sheet "EditDeviceNameViewController", answering `delegate`, over the process's
// device-name sender and the enrollment service's name and state.
std::shared_ptr<EditDeviceNameViewController> makeAgentRenameSheet(
    AgentDeps& deps, SheetPresenter& presenter, std::weak_ptr<EditDeviceNameDelegate> delegate);

}  // namespace corvane::wiring
