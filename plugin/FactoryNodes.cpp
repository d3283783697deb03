/*
 * Keeps two singly linked lists of static factory nodes and walks them to register each factory
 * with the host's registry under a plug-in id. AddFactoryNode pushes each node at the head, so
 * walks visit nodes in the reverse of the order they were added. Each walk fetches the
 * execution-context session and asks it for the factory registry. RegistryReference releases that
 * registry when the walk ends, including when a registry call throws.
 */
#include "plugin/FactoryNodes.h"

// Both heads are zero-initialised, so they are null before any unit's dynamic initialisation links
// a node.
ImplementationFactoryNode* gImplementationFactoryList = nullptr;
ClassFactoryNode* gClassFactoryList = nullptr;

void AddFactoryNode(ImplementationFactoryNode* node, int32_t implId,
                    ImplementationCreateProc create, ImplementationDestroyProc destroy,
                    ImplementationSizeProc size, ImplementationAuxProc auxCallback,
                    intptr_t spare1, intptr_t spare2)
{
    node->implId = implId;
    node->create = create;
    node->destroy = destroy;
    node->size = size;
    node->auxCallback = auxCallback;
    node->spare1 = spare1;
    node->spare2 = spare2;
    // The node itself is linked, not a copy, so it must live as long as the list.
    node->nextNode = gImplementationFactoryList;
    gImplementationFactoryList = node;
}

namespace {

// Holds the one reference to the registry that a walk takes, and releases it
// on every way out of the walk.
class RegistryReference
{
public:
    RegistryReference()
    {
        IZyUnknown* session = GetExecutionContextSession();
        // A null session leaves registry_ null, and so does a null answer to the query.
        if (session != nullptr)
            registry_ = static_cast<IFactoryRegistry*>(session->QueryInterface(kFactoryRegistryInterfaceId));
    }
    ~RegistryReference()
    {
        if (registry_ != nullptr)
            registry_->Release();
    }
    RegistryReference(const RegistryReference&) = delete;
    RegistryReference& operator=(const RegistryReference&) = delete;

    IFactoryRegistry* get() const { return registry_; }

private:
    IFactoryRegistry* registry_ = nullptr;
};

} // namespace

void RegisterClassNodes(int32_t plugInId)
{
    RegistryReference registry;
    if (registry.get() == nullptr)
        return;
    for (ClassFactoryNode* node = gClassFactoryList; node != nullptr; node = node->nextNode) {
        // Class nodes without a factory function are skipped; implementation nodes get no such
        // check.
        if (node->factoryFunction != nullptr)
            registry.get()->AddClassFactory(plugInId, node->classId, node->factoryFunction);
    }
}

void RegisterImplementationNodes(int32_t plugInId)
{
    // Without a session or a registry there is nowhere to register: nothing is
    // called and nothing is released.
    RegistryReference registry;
    if (registry.get() == nullptr)
        return;
    for (ImplementationFactoryNode* node = gImplementationFactoryList; node != nullptr; node = node->nextNode) {
        // If the registry throws, the walk stops and the remaining nodes stay unregistered; the
        // destructor still releases the registry.
        registry.get()->AddImplementationFactory(plugInId, node->implId, node->create, node->destroy,
                                                 node->size, node->auxCallback, node->spare1, node->spare2);
    }
}
