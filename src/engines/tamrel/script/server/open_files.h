#pragma once

namespace tamrel::script {

// As the game ends: the files its scripts left open are written out and closed (text wrappers first,
// then buffers, then raw files, so that nothing still buffered is lost). A file's own close may run the
// game's code, here in its own process.
void close_files_left_open();

}  // namespace tamrel::script
