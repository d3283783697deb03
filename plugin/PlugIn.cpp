/*
 * Defines the plug-in's single entry object and the resource-file record it shares with
 * MResourceAccess. The host gets gPlugIn through GetPlugIn. InitPlugInFile creates the plug-in's
 * VxFile and stores it in gPlugInResourceInfo. GetPlugInResourceFile reads that file back and
 * throws until one has been stored. The record owns the file: a new file replaces and deletes the
 * old one, and the PlugIn destructor deletes the last one.
 */
#include "plugin/PlugIn.h"

#include "host/Q7Memory.h"
#include "plugin/FactoryNodes.h"

MBaseResourceAccess::ResourceFileInfo gPlugInResourceInfo = {1, 0, -1, 0, nullptr, nullptr};

// Where priorities are on, 1003 is the highest of the plug-in's three, so this object is
// constructed after both factory nodes are linked.
CORVANE_INIT_ORDER(CORVANE_INIT_PRIORITY_PLUGIN) PlugIn gPlugIn;

extern "C" IPlugIn* GetPlugIn()
{
    return &gPlugIn;
}

int32_t PlugIn::FirstQuery() { return 1; }
int32_t PlugIn::SecondQuery() { return 1; }
int32_t PlugIn::ThirdQuery() { return 0; }
int32_t PlugIn::FourthQuery() { return 1; }
void PlugIn::FifthHook() {}

int32_t PlugIn::GetPlugInId()
{
    return plugInId_;
}

void PlugIn::SetPlugInId(int32_t plugInId)
{
    plugInId_ = plugInId;
}

void SetResourceFileInfo(void* hostPointer)
{
    gPlugInResourceInfo.spareWord = 0;
    gPlugInResourceInfo.spareLong = -1;
    gPlugInResourceInfo.hostData = hostPointer;
    gPlugInResourceInfo.pointerSet = 1;
    gPlugInResourceInfo.status = 0;
}

void PlugIn::InitPlugInFile(void* hostPointer)
{
    // If the constructor throws, the new-expression gives the block back with
    // VxFile's operator delete and the record is untouched.
    VxFile* file = new VxFile();
    // A repeated call replaces the earlier file object; the plug-in owns it, so
    // it is deleted rather than leaked.
    VxFile* earlier = gPlugInResourceInfo.plugInFile;
    gPlugInResourceInfo.plugInFile = file;
    delete earlier;
    // A null host pointer leaves the record's other fields as they were.
    if (hostPointer != nullptr)
        SetResourceFileInfo(hostPointer);
}

VxFile PlugIn::GetPlugInResourceFile()
{
    MResourceAccess access;
    // Returns a copy, which shares the stored file's id and adds one to the live-file count.
    return VxFile(access.GetResourceFile());
}

void PlugIn::RegisterFactories(int32_t plugInId)
{
    RegisterClassNodes(plugInId);
    // Class nodes are registered before implementation nodes; each walk takes and releases its own
    // registry reference.
    RegisterImplementationNodes(plugInId);
}

PlugIn::~PlugIn()
{
    // Clearing the pointer makes later GetResourceFile calls throw instead of reaching the deleted
    // file.
    delete gPlugInResourceInfo.plugInFile;
    gPlugInResourceInfo.plugInFile = nullptr;
}

void* PlugIn::operator new(std::size_t size)
{
    return Q7Memory::RTLCompatibleNewDelegate(size);
}

void PlugIn::operator delete(void* block) noexcept
{
    Q7Memory::RTLCompatibleDeleteDelegate(block);
}

MResourceAccess::MResourceAccess() : MBaseResourceAccess(&gPlugInResourceInfo) {}

MResourceAccess::~MResourceAccess() = default;

void* MResourceAccess::operator new(std::size_t size)
{
    return Q7Memory::RTLCompatibleNewDelegate(size);
}

void MResourceAccess::operator delete(void* block) noexcept
{
    Q7Memory::RTLCompatibleDeleteDelegate(block);
}
