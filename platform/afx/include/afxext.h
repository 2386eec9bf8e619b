// The framework's extensions: bars, splitters and the rest come with afxwin.h here.
#pragma once

#include "afxwin.h"
