/*
 * Trivial OLE start-up and shut-down: initialization answers S_OK, uninitialization does nothing.
 */
#include "platform/ole.h"

HRESULT OleInitialize(void*) { return S_OK; }

void OleUninitialize() {}
