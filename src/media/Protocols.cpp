#include "media/Protocols.h"

#include "media/UnicodeProtocol.h"

// The runtime's own address protocols; reader plug-ins add theirs when they load.
void RegisterProtocols() { RegisterUnicodeProtocol(); }
