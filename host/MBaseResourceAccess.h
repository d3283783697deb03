// Access to a plug-in's resource file, bound to the plug-in's own record.
#pragma once

#include <cstdint>

#include "host/VxFile.h"

class MBaseResourceAccess
{
public:
    struct ResourceFileInfo
    {
        int16_t status;
        int16_t spareWord;
        int32_t spareLong;
        int16_t pointerSet;
        VxFile* plugInFile;
        void* hostData;
    };

    explicit MBaseResourceAccess(ResourceFileInfo* info);
    virtual ~MBaseResourceAccess();

    // The resource file of the bound record; valid while this accessor lives.
    virtual const VxFile& GetResourceFile();

protected:
    ResourceFileInfo* info_;
};
