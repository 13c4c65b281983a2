#pragma once

namespace tamrel::script::boundary {

// Game code may unregister only a codec search function it registered itself: the standard library's
// own search, which the interpreter finds the games' text codecs with, stays. Gates of ours stand in
// for the registry's register and unregister (in `_codecs` and in `codecs`) and note what game code
// registers.
class CodecRegistryGate {
  public:
    static bool install();
};

}  // namespace tamrel::script::boundary
