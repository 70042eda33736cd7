/*
 * Makes a unit's outputs in memory from its edit image. The tables are read from a view of that
 * image, the stills are stored by way of the tables, and ApplyEdits then brings everything into a
 * separate work copy. The container and the merged image are both made from the finished copy, so
 * they have to come after it.
 */
#include "workflow/BatchUnit.h"

#include "checksum/Crc32Mpeg2.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/ImageTables.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "workflow/ApplyEdits.h"
#include "workflow/LogoCommands.h"

namespace flashweld {

std::vector<std::string> UnitOutputNames(const std::string& edit_name, bool edit_is_bin) {
  const std::string base = OutputBaseName(edit_name);
  const std::string work = base + kWorkImageSuffix;
  // The last four characters give way to .dld, so the suffix must end in an extension of that
  // length: _MergeDld.bin becomes _MergeDld.dld.
  std::vector<std::string> names = {work, work.substr(0, work.size() - 4) + ".dld"};
  if (edit_is_bin) names.push_back(base + kMergedBinSuffix);
  return names;
}

Checked<UnitImages> MakeUnitImages(const UnitRecipe& recipe) {
  ByteFile view = ByteFile::Viewing(recipe.edit_image, recipe.edit_name);
  ImageTables tables;
  LoadDirectory(tables, view, {});
  LoadSlots(tables, view, {});
  ReadPartitionTable(tables, view);
  ByteFile work_file = ByteFile::InMemory(WorkImageOf(recipe.edit_image), recipe.edit_name);

  Edits edits;
  for (const UnitRecipe::Still& still : recipe.stills) {
    ByteFile still_file = ByteFile::Viewing(still.bytes, still.picture);
    std::string overflow;
    // The callback leaves its message in overflow; if the store fails without calling it, overflow
    // stays empty and the other message is used.
    if (!StoreFileInDirectory(tables, still_file, std::int32_t(still.bytes.size()),
                              RowOf(still.kind).result_file,
                              [&] { overflow = kMsgFileOverflow; })) {
      return Problem{std::string(RowOf(still.kind).caption) + " \"" + still.picture +
                     "\" was not stored: " + (overflow.empty() ? kMsgNewFileOverflow : overflow)};
    }
    edits.lay_out = true;
  }
  edits.default_block = recipe.default_block;
  edits.key_block = recipe.key_block;
  edits.modeid = recipe.modeid;
  edits.modeid_source = "The ModeID";
  if (const AppliedEdits applied = ApplyEdits(tables, work_file, edits); !applied) {
    return Problem{applied.fault == EditFault::Overflow
                       ? std::string(kMsgFileOverflow) + " (" + applied.problem + ")"
                       : applied.problem};
  }

  const std::vector<std::string> names = UnitOutputNames(recipe.edit_name, recipe.edit_is_bin);
  UnitImages images;
  // config is followed without a test, so a recipe must have one.
  std::vector<std::uint8_t> container =
      PackWithConfig(ParseManufacturerData(recipe.manufacturer_text, kMfgInfoName), *recipe.config,
                     work_file.Bytes(), names[0], recipe.config_path, recipe.packed);
  std::vector<std::uint8_t> merged;
  if (recipe.edit_is_bin) {
    merged = MergedBinOf(recipe.edit_image, work_file.Bytes());
    images.merged_crc = Crc32Mpeg2(merged);
  }
  // The release waits until here because the container and the merged image are made from
  // work_file.Bytes().
  images.outputs.push_back({names[0], work_file.Release()});
  images.outputs.push_back({names[1], std::move(container)});
  // names has a third element under this same flag, so the index is in range.
  if (recipe.edit_is_bin) images.outputs.push_back({names[2], std::move(merged)});
  return images;
}

}  // namespace flashweld
