#pragma once
// Sort definitions parsed from their texts once per relation definition: a detail that follows
// its master parses its sort text and both sides of its link text at every move of the
// master, and the same texts on the same definitions always give the same levels.

#include <cstdint>
#include <memory>

#include "engine/storage/VuvDefinitions.h"
#include "platform/rtl/RtlString.h"

class TVuvRelation;

// The definition of the sort text Text on Relation, as Relation.CalcIndexDefinition(Text,
// false, ...) makes it: 0 with Def set, or the negated code of the recorded error with Def
// empty. A plain definition (levels of columns) is kept for the thread, keyed on the relation,
// its definition serial, whether column names are case-sensitive, and the text; it is handed
// out shared and never changed. A calculated one ("(...)") is made anew at each call, and a
// text that fails is parsed again (and raises its error) each time.
std::int16_t KnownSortDefinition(TVuvRelation& Relation, const String& Text, std::shared_ptr<const TVuvSortDef>& Def);
// The same as an own copy of the definition (a calculated one as made).
std::int16_t KnownSortDefinition(TVuvRelation& Relation, const String& Text, std::unique_ptr<TVuvSortDef>& Def);
