#pragma once
// The stamp of the names catalogs find their relations by. It moves after every change that
// may change what a relation name finds, other than a relation registered in or freed from a
// catalog (which the catalog follows itself): a catalog made, closed or destroyed, a relation's
// standard name set. A catalog remembers the relations its names found, and the hashes of its
// relations' names, under the stamp read before, and searches again once the stamp has moved.

#include <cstdint>

std::uint64_t RelationNamesStamp() noexcept;
// Called after the change is made.
void RelationNamesChanged() noexcept;
