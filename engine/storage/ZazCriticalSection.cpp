#include "engine/storage/ZazCriticalSection.h"

void ZazCriticalSection::Enter(bool) { FCriticalSection.Enter(); }
bool ZazCriticalSection::TryEnter(bool) { return FCriticalSection.TryEnter(); }
void ZazCriticalSection::Leave(bool) { FCriticalSection.Leave(); }
