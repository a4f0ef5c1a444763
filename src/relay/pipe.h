// The open relay: bytes copied both ways between the page and OBS until either
// side ends, then both connections closed.
#pragma once

#include "net/buf_reader.h"
#include "net/conn.h"

namespace zel {

// Copies page -> OBS and OBS -> page, on the shared splice loops where the system has
// them, else on two threads. Whatever either reader already holds is sent first. When one direction ends, the page connection and then the
// OBS connection are closed, which ends the other; returns once both have ended.
void pipe(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader);

}  // namespace zel
