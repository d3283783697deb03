// Implementation and class factory nodes: static records that units link into
// a list at load, and that registration hands to the host's factory registry.
#pragma once

#include <cstdint>

#include "host/Session.h"

struct ImplementationFactoryNode
{
    int32_t implId;
    ImplementationCreateProc create;
    ImplementationDestroyProc destroy;
    ImplementationSizeProc size;
    ImplementationAuxProc auxCallback;
    intptr_t spare1;
    intptr_t spare2;
    ImplementationFactoryNode* nextNode;
};

struct ClassFactoryNode
{
    int32_t classId;
    ClassFactoryProc factoryFunction;
    ClassFactoryNode* nextNode;
};

// Heads of the lists; written only by static initialisation (and by tests that
// point gClassFactoryList at nodes of their own for one walk).
extern ImplementationFactoryNode* gImplementationFactoryList;
extern ClassFactoryNode* gClassFactoryList;

// Fills `node` and pushes it at the head of gImplementationFactoryList.
void AddFactoryNode(ImplementationFactoryNode* node, int32_t implId,
                    ImplementationCreateProc create, ImplementationDestroyProc destroy,
                    ImplementationSizeProc size, ImplementationAuxProc auxCallback,
                    intptr_t spare1, intptr_t spare2);

void RegisterClassNodes(int32_t plugInId);
void RegisterImplementationNodes(int32_t plugInId);

// Static initialisation order of the units that link nodes and of the PlugIn
// unit. Nodes are pushed at the head, so the unit that runs last is registered
// first: NoxstartShut, then Rubydata, then gPlugIn. The link order of the
// units (CMakeLists.txt) gives the same order where priorities are off or,
// as on Mach-O, do not order units.
#ifdef CORVANE_INIT_PRIORITY
#define CORVANE_INIT_ORDER(priority) __attribute__((init_priority(priority)))
#else
#define CORVANE_INIT_ORDER(priority)
#endif
#define CORVANE_INIT_PRIORITY_STARTUP_SHUTDOWN 1001
#define CORVANE_INIT_PRIORITY_RUBY 1002
#define CORVANE_INIT_PRIORITY_PLUGIN 1003
