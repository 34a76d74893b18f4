// One English sentence for every engine error number. The error texts stay
// the game's own (kre.kbn, usually Japanese); the "error <number>:" line on
// stderr and docs/errors.md add this sentence so a maker who does not read
// the game's language still learns what went wrong. The names and values of
// a report are in the game's text, so a gloss says only what kind of problem
// it is.
//
// A new error number gets a row here and in the compiler's text table
// (tools/krcom/error_texts.cpp); then `krcom --errors` prints the docs table
// with both columns. A test checks that every number the engine defines has
// a row in both tables and in docs/errors.md.
#pragma once

#include <cstdint>
#include <string_view>

namespace kr::core {

struct ErrorGloss {
  int32_t number;
  std::string_view english;
};

// clang-format off
inline constexpr ErrorGloss kErrorGlosses[] = {
    // Memory, files and pictures.
    {100010, "Out of memory."},
    {100030, "The file is of a kind this command cannot use."},
    {100070, "The file is not a bitmap (BMP) file."},
    {100080, "The bitmap file's header is damaged or of an unsupported kind."},
    {100090, "Compressed 4-bit and 8-bit bitmaps are not supported."},
    {100091, "The picture is too large: width and height go up to 8192."},
    {100092, "Top-down bitmaps are not supported."},
    {100200, "The PNG file could not be decoded."},
    {100220, "PSD files are not supported."},
    {100230, "The parent group does not exist."},
    {100240, "A new item needs a priority."},
    {100242, "A name cannot contain blanks."},
    {100243, "A size given with a picture needs both the width and the height."},
    {100260, "A new item needs a caption."},
    {100310, "The mask layer's size differs from the layer's size."},
    // Argument checks.
    {101000, "The argument's value is out of range."},
    {101010, "The argument's value is too small."},
    {101020, "The value is not a colour: give -1 (none) or 0x000000 to 0xFFFFFF."},
    {101030, "The value is not a colour: give 0x000000 to 0xFFFFFF."},
    {101210, "The argument's value is too large."},
    {101220, "The argument's value is negative."},
    // Variables.
    {101100, "The variable has too many elements."},
    {101110, "A variable cannot have zero elements."},
    {101140, "The variable's type does not match."},
    {101150, "This system variable cannot be assigned."},
    // Layers, sounds, tasks, windows.
    {101230, "The layer does not exist; give a picture or a layer to share to create it."},
    {101240, "The font number is larger than the number of fonts."},
    {101250, "The name was not found."},
    {101280, "A layer set cannot take a picture or a shared layer."},
    {101281, "This argument cannot be combined with a rectangle (x0, y0, x1, y1)."},
    {101282, "This argument cannot be combined with a rectangle (x0, y0, x1, y1)."},
    {101283, "This argument cannot be combined with a rectangle (x0, y0, x1, y1)."},
    {101284, "This argument cannot be combined with a rectangle (x0, y0, x1, y1)."},
    {101291, "A layer set cannot be the target of this operation."},
    {101292, "A file cannot be loaded into a group."},
    {101293, "A task path cannot name a group."},
    {101295, "Give both the x and the y coordinate."},
    {101296, "No destination layer was given for the copy."},
    {101297, "No layer was given to swap with."},
    {101298, "No destination layer was given for the blend."},
    {101300, "The command cannot run: the block or structure it closes is not open."},
    {101310, "This value is not allowed for the argument."},
    {101320, "A new window needs a title."},
    {101330, "The main window cannot be hidden."},
    {101400, "The task does not exist."},
    {101420, "The SYSTEM task cannot be ended."},
    {101450, "The text argument is empty."},
    {101510, "No movie file was given."},
    {101600, "Nested too deeply: no more levels can be opened."},
    // Text, save data, scripts.
    {102000, "The message buffer is full."},
    {102030, "The text added at once is too long: 1024 bytes at most."},
    {102040, "The font could not be created."},
    {102100, "The file does not exist."},
    {102110, "The save data has no block of that number."},
    {102120, "The save data's type does not match the variable's type."},
    {102130, "The script named in the saved task state was not found."},
    {102150, "A save file name cannot contain a folder."},
    {102160, "The save file name is too long: 32 characters at most."},
    {102170, "That block number is already waiting to be saved."},
    {104010, "The file could not be read (the game identifier may be wrong, or the file is damaged)."},
    {104030, "The file could not be read: out of memory."},
    {104060, "The file does not exist in the game folder or its packs."},
    {104100, "A damaged file was found in a pack."},
    {104110, "The pack has too many folders."},
    {104111, "The pack's folders are nested too deeply."},
    {104120, "The pack file is of another format version."},
    {104130, "Too many pack files are open at once."},
    {104140, "The packs hold too many files in total."},
    {104150, "A file appears twice in the packs."},
    {105000, "The variable table file (krt.kbn) has the wrong format."},
    {105210, "The screen mode could not be changed."},
    {106010, "The file could not be unpacked: out of memory."},
    // Evaluator and control flow.
    {107010, "An array subscript is out of range."},
    {107020, "The number of subscripts does not match the referenced array."},
    {108010, "An undefined variable was referenced."},
    {108030, "The save data's format is not valid."},
    {108040, "The save data's version does not match."},
    {108050, "A picture block cannot be loaded into a variable."},
    {108070, "The save data is too large."},
    {108080, "The save data's dimensions do not match the variable's."},
    {108090, "The save data's array size does not match the variable's."},
    {108100, "Only a picture block can be loaded into a layer."},
    {108110, "The layer block's format is not valid."},
    {108120, "A loop end has no matching loop start."},
    {108180, "The label was not found."},
    {108200, "A value cannot be converted to its own type."},
    {108210, "The text cannot be converted to a number."},
    {108220, "The variable is not a text variable."},
    {108230, "The referenced variable's type does not match."},
    // Sound.
    {110010, "The sound device's cooperative level could not be set."},
    {110200, "The sound command queue is full."},
    // Text operations.
    {120010, "The start position is beyond the end of the text."},
    {120020, "More characters were asked for than the text has."},
    {120110, "The position to delete from is beyond the end of the text."},
    {120120, "More characters were to be deleted than the text has."},
    {160010, "Texts and numbers cannot be mixed in one calculation."},
    // Internal errors.
    {900000, "Internal error: the data is damaged."},
    {900020, "Internal error: no path was given."},
    {900030, "Internal error: invalid expression code."},
    {900040, "Internal error: the buffer was too small to unpack the file."},
    {900050, "Internal error: the command is not implemented."},
    {900070, "Internal error: a variable definition number is outside the variable table."},
    {901000, "The caption is too long: 128 bytes at most."},
    {901020, "A value in the engine settings is not valid."},
    {901030, "A script file number is not valid."},
    {901040, "Internal error: the pack file could not be opened."},
};
// clang-format on

// The English sentence of an error number; empty when it has none.
constexpr std::string_view ErrorGlossOf(int32_t number) {
  for (const ErrorGloss& g : kErrorGlosses)
    if (g.number == number) return g.english;
  return {};
}

}  // namespace kr::core
