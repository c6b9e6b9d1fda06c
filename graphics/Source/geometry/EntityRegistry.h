// The stream ids of the drawing items and their registration in the object
// registry, which the viewer's start-up runs before any drawing is read: a
// stream id nobody registered cannot be read back.
#pragma once

#include "InterfaceBase.h"

#include <array>
#include <cstdint>
#include <vector>

struct TEntityStreamID {
    int32_t StreamID;
    const char* ClassName;
};

// Every stream id of the drawing items in registration order: the entity
// kinds 16001-16024, the import's intermediate figures 16501-16506 and the
// building-services elements 16601-16616 (16606 is not used).
extern const std::array<TEntityStreamID, 45> EntityStreamIDs;

// The stream id of a class name in that table; 0 when it has none.
int32_t EntityStreamIDOf(const QString& ClassName);

// Registers with status 0, in the order of the table, the entity classes of
// this library together with Classes (the kinds of the libraries built on
// it, handed in by the start-up). A class without a stream id in the table
// raises EAssertionFailed "未注册 " + its name. Running it again only
// re-registers the same classes.
void RegisterEntityClasses(const std::vector<const TClassInfo*>& Classes = {});
