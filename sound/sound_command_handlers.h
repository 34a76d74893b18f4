// The sound command handlers, registered with the machine by slot with the
// SoundCommands as owner, and the system variable that tells scripts
// whether sound is on:
//   SoundEnabledVariable enabled(sound);
//   RegisterSoundCommands(machine, commands, enabled);
#pragma once

#include <cstdint>

#include "core/system_variable_provider.h"

namespace kr::vm {
class Machine;
}

namespace kr::sound {

class SoundCommands;
class SoundSystem;

// System variable 4: 1 while the sound mode is not 0, as the device
// start-up left it.
class SoundEnabledVariable final : public core::SystemVariableProvider {
 public:
  explicit SoundEnabledVariable(const SoundSystem& sound) : sound_(sound) {}
  int64_t GetInteger(uint32_t number, int64_t n) override;

 private:
  const SoundSystem& sound_;
};

// Sound set (89): name (0), switch (1), file (2), play/stop (3), pause (4),
// fade (5), start (6), loop start (7), loop end (8), count (9), volume
// (10), pan (11), frequency (12), marker (13). Continues; -1 after an error.
uint8_t SoundSetHandler(vm::Machine& m, void* owner);
// Sound delete (90): name (0); a name ending in "/" takes the whole group.
uint8_t SoundDeleteHandler(vm::Machine& m, void* owner);
// Sound info (91): name (0), the selector among 1..22, output variable
// (23). Continues; -1 after an error.
uint8_t SoundInfoHandler(vm::Machine& m, void* owner);

// Registers the three handlers and the provider of system variable 4;
// both must outlive the machine's use of them.
void RegisterSoundCommands(vm::Machine& machine, SoundCommands& commands, SoundEnabledVariable& enabled);

}  // namespace kr::sound
