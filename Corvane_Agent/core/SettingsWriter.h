#pragma once

#include <string>

// Writes one setting into both homes the agent keeps: the preferences domain and the settings
// plist (kSettingsPlistName). Callers pass the value in the form to be stored; identity settings
// come enciphered as Base64 text.
//
// Persistence: the preference is on disk before the plist is touched, and each file is replaced
// atomically. A process killed in between keeps the new preference and the plist's old entry (or
// none); a power loss keeps whatever had been written.
//
// Thread-safety: callable from any thread; runs on it. Plist failures (no template, unwritable
// bundle) are not reported; the preference is written regardless.
namespace corvane {

// Stores `value` under `key` in the preferences, then adds it to the plist when the key is absent
// there ("Value successfully added into plist.") and saves it over the plist's value
// ("Value successfully saved into plist.").
void saveDataInPlist(const std::string& key, const std::string& value);

}  // namespace corvane
