#pragma once
// Literals of the filter conditions the forms build from the user's data.

#include "platform/rtl/RtlString.h"

// Text in single quotes with every single quote inside doubled, as the condition syntax reads
// a text literal: D'Arc gives 'D''Arc'.
String FilterLiteral(const String& Text);
