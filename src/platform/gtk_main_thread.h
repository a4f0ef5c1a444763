// The GTK main thread: GTK is set up on it once, and work from other threads is
// handed to its main loop and waited for. GTK may only be touched on that thread.
#pragma once

#include <functional>

namespace zel {

// Sets GTK up on the calling thread, which becomes the GTK main thread; false when
// no display can be opened. Later calls only repeat the first answer.
bool initGtkMainThread();
// True once initGtkMainThread has succeeded.
bool gtkReady();
bool onGtkMainThread();

// Runs `fn` on the GTK main thread and returns when it has run: at once when called
// there, else through the default main context, so a call made before the loop runs
// waits for it to start. False, without running `fn`, while the loop is closed.
bool runOnGtkMain(const std::function<void()>& fn);

// The main loop's working span: calls queue from opening on (the initial state);
// closing, on the main thread once the loop is ending, releases every queued call
// unrun and refuses later ones until the next opening.
void openGtkMainWork();
void closeGtkMainWork();

}  // namespace zel
