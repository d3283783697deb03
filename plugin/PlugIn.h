// The plug-in's entry object, handed to the host by GetPlugIn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/IPlugIn.h"
#include "host/MBaseResourceAccess.h"
#include "host/VxFile.h"

class PlugIn : public IPlugIn
{
public:
    PlugIn() = default;
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    int32_t FirstQuery() override;
    int32_t SecondQuery() override;
    int32_t ThirdQuery() override;
    int32_t FourthQuery() override;
    void FifthHook() override;
    int32_t GetPlugInId() override;
    void SetPlugInId(int32_t plugInId) override;
    void InitPlugInFile(void* hostPointer) override;
    VxFile GetPlugInResourceFile() override;
    void RegisterFactories(int32_t plugInId) override;
    ~PlugIn() override;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

private:
    int32_t plugInId_ = 0;
};

// The plug-in's resource accessor: the host's accessor bound to the plug-in's
// own record.
class MResourceAccess : public MBaseResourceAccess
{
public:
    MResourceAccess();
    ~MResourceAccess() override;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
};

extern PlugIn gPlugIn;
extern MBaseResourceAccess::ResourceFileInfo gPlugInResourceInfo;

// Fills the record from a non-null host pointer.
void SetResourceFileInfo(void* hostPointer);

extern "C" __attribute__((visibility("default"))) IPlugIn* GetPlugIn();
