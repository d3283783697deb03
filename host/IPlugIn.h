// The entry object that a plug-in hands the host from GetPlugIn. The host calls
// its operations by their place in the table, so their order is fixed.
#pragma once

#include <cstdint>

class VxFile;

class IPlugIn
{
public:
    virtual int32_t FirstQuery() = 0;
    virtual int32_t SecondQuery() = 0;
    virtual int32_t ThirdQuery() = 0;
    virtual int32_t FourthQuery() = 0;
    virtual void FifthHook() = 0;
    virtual int32_t GetPlugInId() = 0;
    virtual void SetPlugInId(int32_t plugInId) = 0;
    virtual void InitPlugInFile(void* hostPointer) = 0;
    virtual VxFile GetPlugInResourceFile() = 0;
    virtual void RegisterFactories(int32_t plugInId) = 0;
    virtual ~IPlugIn() = default;
};

// The one function a plug-in exports.
using GetPlugInProc = IPlugIn* (*)();
