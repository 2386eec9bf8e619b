// The messages of a backup or restore result, each a row of (code range, key, default text, icon).
#pragma once

#include <cstdint>

struct ResultMessage {
    int32_t low, high; // codes low..high; the last row of a table takes every other code
    const char16_t* key;
    const char16_t* text; // with "%d" where the code goes
    unsigned icon;
};

// The row a code shows; never null.
const ResultMessage* BackupResultMessage(int32_t code);
const ResultMessage* RestoreResultMessage(int32_t code);
// Shown with the host's language texts, nothing while the host is quiet.
void ShowBackupResult(int32_t code);
void ShowRestoreResult(int32_t code);
