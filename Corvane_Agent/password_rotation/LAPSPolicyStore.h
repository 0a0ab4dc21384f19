#pragma once

#include <mutex>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"

// Keeps the password policy: the Base64 text of its JSON form, enciphered with the stored-data
// cipher, under "Corvane-LAPS" in the preferences and, as a copy that survives the loss of the
// preferences, in the settings plist. Only storing and removing write; loading never does, so a
// reader can neither wake the preferences' observers nor put an older policy back.
//
// What survives a crash: each of the two files is replaced atomically, the settings plist first.
// The start-up copies the plist's value into the preferences, so a process killed between the two
// writes starts again with the new policy in both.
//
// Thread-safety: every member may be called from any thread. Stores and removals of all instances
// run one at a time under one process-wide mutex; loads take no lock (each file read is whole).
namespace corvane {

class LAPSPolicyStore {
  public:
    struct Services {
        UserDefaults& defaults;
        PlistStore& plist;
        const EncryptionManager& cipher;
        const Clock& clock;
    };

    // The standard preferences, the shared settings plist, the stored-data cipher, the system
    // clock.
    LAPSPolicyStore();
    explicit LAPSPolicyStore(Services services) : services_(services) {}

    // The stored policy; a new policy (defaults, policy off, last updated now) when nothing is
    // stored or the stored value does not decipher or decode.
    JLAPSModel load() const;
    // Stores `policy` in both places. False, with the stored policy left as it was, when it
    // cannot be encoded or enciphered.
    bool store(const JLAPSModel& policy);
    // Removes the policy from both places.
    void remove();

  private:
    Services services_;
};

}  // namespace corvane
