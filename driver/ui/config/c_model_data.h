// CModelData: the user data file and the watermark data file over the one model configuration that both
// read, as the settings object embeds them.
#pragma once

#include "c_ucf.h"
#include "c_wat.h"

class CModelData : public CUcf, public CWat {
public:
    CModelData() = default;
    ~CModelData() override = default;

    // Both parts have a save and a load; the unqualified names mean the user data file's, as they do
    // for the accessors of the settings object.
    using CUcf::EnsureLoaded;
    using CUcf::Load;
    using CUcf::Save;
    using CWat::Save;
};
