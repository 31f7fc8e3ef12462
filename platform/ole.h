// COM/OLE start-up and shut-down. Nothing on this system needs them; they
// exist so that start-up and teardown read the same everywhere.
#pragma once

#include "platform/win_types.h"

// Always S_OK; the reserved argument is ignored.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
