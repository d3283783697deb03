/*
 * Implements the startup-shutdown service, whose operations do nothing, and links its factory node
 * during static initialisation. Registration can then offer create, destroy and size functions
 * under kNoxStartupShutdownImpl. Objects are allocated and freed through the host allocator, and
 * all reference counting goes to the owner passed to create.
 */
#include "plugin/NoxstartShut.h"

#include "host/Q7Memory.h"
#include "plugin/FactoryNodes.h"
#include "plugin/ImplementationIds.h"

void NoxstartShut::Startup() {}

void NoxstartShut::Shutdown() {}

NoxstartShut::~NoxstartShut() = default;

void* NoxstartShut::operator new(std::size_t size)
{
    return Q7Memory::RTLCompatibleNewDelegate(size);
}

void NoxstartShut::operator delete(void* block) noexcept
{
    Q7Memory::RTLCompatibleDeleteDelegate(block);
}

void* CreateNoxstartShut(IZyUnknown* owner)
{
    // The constructor cannot throw; an allocation failure leaves nothing behind.
    return new NoxstartShut(owner);
}

void DestroyNoxstartShut(void* object)
{
    delete static_cast<NoxstartShut*>(object);
}

std::size_t SizeOfNoxstartShut()
{
    return sizeof(NoxstartShut);
}

// The object holds only its vtable pointer and the owner: two 8-byte pointers.
static_assert(sizeof(NoxstartShut) == 16, "NoxstartShut holds its owner and nothing else");

namespace {

ImplementationFactoryNode gNoxstartShutNode;

struct LinkNoxstartShutNode
{
    LinkNoxstartShutNode()
    {
        AddFactoryNode(&gNoxstartShutNode, kNoxStartupShutdownImpl, CreateNoxstartShut,
                       DestroyNoxstartShut, SizeOfNoxstartShut, nullptr, 0, 0);
    }
};

// The constructor links the node during static initialisation; where priorities are on, 1001 is
// the lowest of the plug-in's three, so this unit runs first of them.
CORVANE_INIT_ORDER(CORVANE_INIT_PRIORITY_STARTUP_SHUTDOWN) LinkNoxstartShutNode gLinkNoxstartShutNode;

} // namespace
