/*
 * Ties the layer movie, window movie, Flash control, frame sequences and E-mote players to the
 * engine. Construction hooks the E-mote players into layer removal, Register installs each command
 * family, and Shutdown stops playback. The two info functions map selector ids onto the parts'
 * state.
 */
#include "movie/movie_system.h"

#include "graphics/layer_tree.h"
#include "movie/movie_commands.h"

namespace kr::movie {

// layer_ and window_ hold references to size_, which is declared before them and so is built
// first.
MovieSystem::MovieSystem(const MovieEnvironment& env, display::Display& display, platform::Video& video,
                         EmoteWrapper* emote)
    : env_(env),
      layer_(env, size_),
      window_(env, size_, display, video),
      flash_(env),
      sequences_(env),
      emote_(emote, env) {
  // Layers that carry a player give it back when they go.
  if (env_.layers != nullptr && emote_.available())
    env_.layers->SetPlayerRelease([this](graphics::LayerRecord& r) { emote_.ReleasePlayer(r); });
}

MovieSystem::~MovieSystem() {
  // Unhooks the player release before the members go, so the layer tree no longer calls into a
  // destroyed object; it is removed under the same condition under which it was set.
  if (env_.layers != nullptr && emote_.available()) env_.layers->SetPlayerRelease(nullptr);
}

void MovieSystem::Register(vm::Machine& machine) {
  RegisterLayerMovieCommands(machine, *this);
  RegisterWindowMovieCommands(machine, *this);
  RegisterSequenceCommands(machine, *this);
  RegisterEmoteCommand(machine, *this);
  RegisterMovieSystemFunctions(machine, *this);
}

void MovieSystem::Shutdown() {
  window_.TearDown();
  layer_.Stop();
  emote_.ReleaseAll();
}

int64_t MovieSystem::LayerMovieInfo(int selector, std::string_view file) {
  switch (selector) {
    case 0:
      // The window movie's flag, as the engine always reported it, or the
      // layer movie's own, so that a script can wait for either.
      return window_.playing() || layer_.playing() ? 1 : 0;
    case 1:
      return layer_.SamplePosition();
    case 2:
      return size_.height;
    case 3:
      return window_.volume();
    case 4:
      // Without a file layer the answer is 0, the same as for a file that cannot be opened.
      return env_.files != nullptr ? MpegKind(*env_.files, file) : 0;
    default:
      return 0;
  }
}

int64_t MovieSystem::WindowMovieInfo(int selector, std::string_view file) {
  switch (selector) {
    case 0:
      return window_.playing() ? 1 : 0;
    case 1:
      return window_.x();
    case 2:
      return window_.y();
    case 3:
      return window_.width();
    case 4:
      return window_.height();
    case 5:
      return window_.volume();
    case 6:
      return env_.files != nullptr ? MpegKind(*env_.files, file) : 0;
    default:
      return 0;
  }
}

}  // namespace kr::movie
