// What the status library reads and writes of the user's settings around a status.
#pragma once

// The user's nation: the debug override, else the Windows geographical location; -1 when unknown.
int GetNation();
