// The root of the status library's classes that own resources: they are freed through their virtual
// (deleting) destructor.
#pragma once

class CBaseObject {
public:
    CBaseObject() = default;
    virtual ~CBaseObject() = default;
};
