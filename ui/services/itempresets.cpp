// The KVDD items of the print-quality presets, the media and the colour
// settings.
#include <algorithm>

#include "ui/services/items_internal.h"

namespace kv::ui::items {

namespace {

// Media entries whose flag 8 a borderless source does not take.
bool RefusedMedia(const Call& c, const tagDATREC10* media) {
  // Both conditions are needed: flag 8 counts only while the selected source is borderless. A null
  // media is not refused, so a caller that needs an existing record has to check for that itself.
  return (c.SourceFlags() & KVBIN_BORDERLESS) && media && (media->flags & 8);
}

// Turns a media id into a position in the media table, which is what MediaIndex in a preset is
// compared with. The first entry wins when an id occurs twice, and -1 must be handled before the
// result is used.
int MediaIndexOf(const Call& c, LONG mediaId) {
  for (int i = 0; i < c.data.mediaCount; ++i)
    if (c.data.media[i].mediaId == mediaId) return i;
  return -1;
}

// Looks only at the presets of group 1. With none of them the result is 0, and the set of item 70
// then refuses each key because a key must be at least 1.
WORD LargestAutoKey(const Call& c) {
  WORD key = 0;
  for (int i = 0; i < c.Group1End() && i < c.data.presetSlotCount; ++i) key = std::max(key, c.data.presets[i].AutoKey);
  return key;
}

// The colour-matching modes the colour entry allows, as bits 0..6 (bit 3
// always for colour); 0 while colour management is not the driver's.
DWORD MatchingModes(const Call& c) {
  if (c.dm->preset.ColorManagement != 0) return 0;
  const tagDATMEDRESIDX* e = c.ColorEntry();
  // Without a colour entry only the colour bit can remain. For example correctionFlags 0x85 with
  // dmColor 2 gives 0x8D, and the mask leaves 0x0D: modes 0, 2 and 3.
  DWORD bits = e ? e->correctionFlags : 0;
  if (c.dm->dm.dmColor == 2) bits |= 8;
  return bits & 0x7F;
}

// The presets of groups 2 and 3 that item 214 offers for a kind (1 black,
// 2 colour) and key.
template <typename F>
void ForGroupPresets(const Call& c, LONG kind, LONG key, F each) {
  // The slot count is a second bound, so a group end larger than the table does not lead to a read
  // past the loaded presets.
  for (int i = c.Group1End(); i < c.Group3End() && i < c.data.presetSlotCount; ++i) {
    const PTR_PRESETSTRUCT& p = c.data.presets[i];
    // The two encodings differ: kind is 1 or 2, while Color in the preset is 0 or 1, so kind 2
    // looks for Color 1.
    if (p.GroupKey != key || p.Color != (kind == 2 ? 1 : 0)) continue;
    const tagDATMEDRES* mr = c.MedRes(p.MedResIndex);
    // On a borderless source either the media or the resolution record can rule the preset out. A
    // record that is missing rules nothing out.
    if ((c.SourceFlags() & KVBIN_BORDERLESS) &&
        ((c.Media(p.MediaIndex) && (c.Media(p.MediaIndex)->flags & 8)) || (mr && (mr->flags & KVMR_TRIM_CHECK))))
      continue;
    // The callback returns false to end the walk. The range of item 214 returns true throughout to
    // count the matches, and the set stops at its first match.
    if (!each(p)) return;
  }
}

// An index without a media record gives id 0, and callers write that 0 into their records and
// lists as it is.
WORD MediaIdOf(const Call& c, int mediaIndex) {
  const tagDATREC10* m = c.Media(mediaIndex);
  return m ? m->mediaId : 0;
}

// Takes a stored preset into the devmode.
bool TakePreset(Call& c, const PTR_PRESETSTRUCT& preset) {
  // The preset is replaced before its resolution record is looked up, so false leaves a half-taken
  // preset in the devmode. Callers must turn false into an error, on which the frame of the item
  // call restores the old devmode.
  c.dm->preset = preset;
  return TakeResolutions(c);
}

}  // namespace

LONG PresetGet(Call& c, DWORD item, LPVOID data) {
  tagKVDEVMODE* dm = c.dm;
  const PTR_PRESETSTRUCT& p = dm->preset;
  switch (item) {
    case 60: StoreWord(data, 0, c.PresetMediaId()); return KVDD_OK;
    case 70: {
      const bool automatic = dm->presetGroup == 1;
      StoreWord(data, 0, automatic ? 1 : 0);
      // Key 1 is reported for a custom preset or an AutoKey of 0. Group 1 with AutoKey 3 reads as
      // 1, 3, while group 2 with AutoKey 3 reads as 0, 1.
      StoreWord(data, 2, automatic && p.AutoKey != 0 ? p.AutoKey : 1);
      StoreWord(data, 4, c.PresetMediaId());
      StoreWord(data, 6, dm->dm.dmColor);
      return KVDD_OK;
    }
    case 200:
      StoreWord(data, 0, p.ColorManagement == 2 ? 1 : 0);
      StoreWord(data, 2, MediaIdOf(c, p.MediaIndex));
      StoreWord(data, 4, 0);
      return KVDD_OK;
    case 201: StoreWord(data, 0, p.ColorMatching); return KVDD_OK;
    case 206: {
      // The caller supplies the buffer for the preset through the pointer at offset 12. It is
      // tested first, so a refused call leaves the record unwritten.
      auto* out = Load<PTR_PRESETSTRUCT*>(data, 12);
      if (!out) return KVDD_BAD_VALUE;
      Store<LONG>(data, 0, 1024);
      Store<LONG>(data, 4, KVDM_PRESET_RECORD_SIZE);
      Store<LONG>(data, 8, sizeof(PTR_PRESETSTRUCT));
      *out = p;
      return KVDD_OK;
    }
    case 211: {
      const BYTE* d = reinterpret_cast<const BYTE*>(dm);
      Store<DWORD>(data, 0, p.ColorSetting);
      Store<LONG>(data, 4, 28);
      // These values are reached by byte offset in the devmode: four LONGs from 266 and a WORD at
      // 282. Since 266 is not a multiple of four, they go through Load and Store. The set of item
      // 211 uses the same offsets, so both must change together.
      for (int i = 0; i < 4; ++i) Store<LONG>(data, 8 + 4 * i, Load<LONG>(d, 266 + 4 * i));
      Store<DWORD>(data, 24, Load<WORD>(d, 282));
      return KVDD_OK;
    }
    case 212: StoreWord(data, 0, (p.OptionBits >> 2) & 1); return KVDD_OK;
    case 214:
      Store<LONG>(data, 0, 1);
      Store<LONG>(data, 4, 20);
      // The record is five LONGs, 20 bytes, in the order the set of item 214 reads them. Color 1
      // becomes kind 2, and other values become kind 1.
      Store<LONG>(data, 8, p.Color == 1 ? 2 : 1);
      Store<LONG>(data, 12, dm->mediaId);
      Store<LONG>(data, 16, p.GroupKey);
      return KVDD_OK;
    case 215: StoreWord(data, 0, p.Option48 & 1); return KVDD_OK;
    default: return KVDD_UNSUPPORTED;
  }
}

LONG PresetRange(Call& c, DWORD item, LPVOID data) {
  switch (item) {
    case 60: {
      // With a null list the loop only counts, so a caller can ask for the count first. No
      // capacity is passed in: a list must have room for all the entries counted.
      WORD* list = Load<WORD*>(data, 4);
      int n = 0;
      for (int i = 0; i < c.data.mediaCount; ++i) {
        if (RefusedMedia(c, &c.data.media[i])) continue;
        if (list) list[n] = c.data.media[i].mediaId;
        ++n;
      }
      StoreWord(data, 0, n);
      StoreWord(data, 2, 2);
      return KVDD_OK;
    }
    case 70: StoreWord(data, 0, LargestAutoKey(c)); return KVDD_OK;
    case 200: {
      WORD* list = Load<WORD*>(data, 8);
      int n = 0;
      for (int i = c.Group3Begin(); i < c.Group3End() && i < c.data.presetSlotCount; ++i) {
        const PTR_PRESETSTRUCT& p = c.data.presets[i];
        // The count is of presets, not of distinct media, so a media used by two matching presets
        // is listed twice.
        if (p.GroupKey != 9 || RefusedMedia(c, c.Media(p.MediaIndex))) continue;
        if (list) list[n] = MediaIdOf(c, p.MediaIndex);
        ++n;
      }
      StoreWord(data, 0, n);
      StoreWord(data, 2, 2);
      StoreWord(data, 4, 0);
      StoreWord(data, 6, 0);
      return KVDD_OK;
    }
    case 201: {
      WORD* list = Load<WORD*>(data, 4);
      const DWORD modes = MatchingModes(c);
      int n = 0;
      // The allowed bits become a list of mode numbers in rising order: 0x0D gives 0, 2, 3 and a
      // count of 3.
      for (int m = 0; m <= 6; ++m)
        if (modes & (1u << m)) {
          if (list) list[n] = static_cast<WORD>(m);
          ++n;
        }
      StoreWord(data, 0, n);
      StoreWord(data, 2, 2);
      return KVDD_OK;
    }
    case 206:
      Store<LONG>(data, 0, 1024);
      Store<LONG>(data, 4, KVDM_PRESET_RECORD_SIZE);
      Store<LONG>(data, 8, sizeof(PTR_PRESETSTRUCT));
      return KVDD_OK;
    case 211: {
      Store<DWORD>(data, 0, c.data.presetSlotCount > 0 ? c.data.presets[0].ColorSetting : 0);
      Store<LONG>(data, 4, 28);
      for (int i = 0; i < 5; ++i) Store<LONG>(data, 8 + 4 * i, 0);
      return KVDD_OK;
    }
    case 212: {
      const tagDATMEDRESIDX* e = c.ColorEntry();
      // 0xFFFF stands for a missing colour entry and yields 0. Only 0 and 3 yield 1, the same two
      // values for which the set of item 212 changes the option bit.
      const WORD w = e ? e->optionControl[0] : 0xFFFF;
      StoreWord(data, 0, w == 0 || w == 3 ? 1 : 0);
      return KVDD_OK;
    }
    case 214: {
      // The range record has its own layout: kind at 8, key at 12, count at 16 and the list
      // pointer at 24. In the get and set records the key is at 16.
      const LONG kind = Load<LONG>(data, 8);
      if (kind != 1 && kind != 2) return KVDD_BAD_VALUE;
      WORD* list = Load<WORD*>(data, 24);
      int n = 0;
      ForGroupPresets(c, kind, Load<SHORT>(data, 12), [&](const PTR_PRESETSTRUCT& p) {
        if (list) list[n] = MediaIdOf(c, p.MediaIndex);
        ++n;
        return true;
      });
      Store<LONG>(data, 0, 1);
      Store<LONG>(data, 16, n);
      Store<LONG>(data, 20, 2);
      return KVDD_OK;
    }
    case 215: StoreWord(data, 0, c.dm->preset.ColorSetting >= 2 ? 1 : 0); return KVDD_OK;
    default: return KVDD_UNSUPPORTED;
  }
}

LONG PresetSet(Call& c, DWORD item, LPVOID data) {
  tagKVDEVMODE* dm = c.dm;
  // This is a reference into the devmode, so after TakePreset it shows the new preset, and later
  // lines rely on that.
  PTR_PRESETSTRUCT& p = dm->preset;
  const LONG value = ValueOf(data);
  switch (item) {
    case 60: return KVDD_UNSUPPORTED;
    case 70: {
      const SHORT kind = Load<SHORT>(data, 0), key = Load<SHORT>(data, 2), color = Load<SHORT>(data, 6);
      const LONG mediaId = Load<SHORT>(data, 4);
      if (kind == 0) {
        // A custom preset keeps the devmode's colour.
        dm->presetGroup = 2;
        p.PresetNo = KV_PRESET_CUSTOM;
        // The rest of the preset stays as it was. Only the resolution fields are filled again from
        // its record.
        return TakeResolutions(c) ? KVDD_OK : KVDD_BAD_VALUE;
      }
      if (kind != 1) return KVDD_BAD_VALUE;
      if (key < 1 || key > LargestAutoKey(c) || (color != 1 && color != 2)) return KVDD_BAD_VALUE;
      dm->presetGroup = 1;
      const int mi = MediaIndexOf(c, mediaId);
      // The index is tested before the media lookup, because RefusedMedia would let a missing
      // media pass.
      if (mi < 0 || RefusedMedia(c, c.Media(mi))) return KVDD_BAD_VALUE;
      const PTR_PRESETSTRUCT *exact = nullptr, *two = nullptr, *first = nullptr;
      for (int i = 0; i < c.Group1End() && i < c.data.presetSlotCount; ++i) {
        const PTR_PRESETSTRUCT& q = c.data.presets[i];
        if (q.MediaIndex != mi || q.Color != (color == 2 ? 1 : 0)) continue;
        if (!first) first = &q;
        if (!exact && q.AutoKey == key) exact = &q;
        if (!two && q.AutoKey == 2) two = &q;
      }
      // The order is exact key, then key 2 for a request of 3, then the first preset of that media
      // and colour. With keys 1 and 2 present, a request for 3 takes 2; with only key 1 present, a
      // request for 2 takes 1.
      const PTR_PRESETSTRUCT* chosen = exact ? exact : key == 3 && two ? two : first;
      if (!chosen) return KVDD_NO_PRINTER;
      if (!TakePreset(c, *chosen)) return KVDD_BAD_VALUE;
      dm->mediaId = mediaId;
      dm->dm.dmColor = color == 2 ? 2 : 1;
      return KVDD_OK;
    }
    case 200: {
      if (Load<WORD>(data, 0) != 1) return KVDD_BAD_VALUE;
      const int mi = MediaIndexOf(c, Load<WORD>(data, 2));
      if (mi < 0) return KVDD_BAD_VALUE;
      for (int i = c.Group3Begin(); i < c.Group3End() && i < c.data.presetSlotCount; ++i) {
        const PTR_PRESETSTRUCT& q = c.data.presets[i];
        if (q.MediaIndex != mi || q.GroupKey != 9) continue;
        if (!TakePreset(c, q)) return KVDD_BAD_VALUE;
        dm->presetGroup = 3;
        dm->dm.dmColor = 2;
        dm->mediaId = MediaIdOf(c, p.MediaIndex);
        return KVDD_OK;
      }
      return KVDD_NO_PRINTER;
    }
    case 201:
      if (p.ColorManagement != 0) return KVDD_BAD_VALUE;
      // The range test has to come before the shift, which is undefined for a negative or too
      // large count. A mode that is not allowed leaves the devmode as it is and still returns OK.
      if (value >= 0 && value <= 6 && (MatchingModes(c) & (1u << value))) {
        p.ColorMatching = static_cast<WORD>(value);
        MarkCustom(dm);
      }
      return KVDD_OK;
    case 206: {
      if (Load<LONG>(data, 0) != 1024 || Load<LONG>(data, 4) != KVDM_PRESET_RECORD_SIZE ||
          Load<LONG>(data, 8) != static_cast<LONG>(sizeof(PTR_PRESETSTRUCT)))
        return KVDD_BAD_VALUE;
      const auto* in = Load<const PTR_PRESETSTRUCT*>(data, 12);
      // A preset whose records the model does not have is refused.
      if (!in || !c.MedRes(in->MedResIndex) || !c.Media(in->MediaIndex)) return KVDD_BAD_VALUE;
      // MarkCustom must follow the copy, which would otherwise overwrite the custom preset number
      // with the caller's.
      p = *in;
      MarkCustom(dm);
      dm->dm.dmColor = p.Color != 0 ? 2 : 1;
      // The result can be ignored because the resolution record was already looked up above.
      TakeResolutions(c);
      dm->mediaId = MediaIdOf(c, p.MediaIndex);
      return KVDD_OK;
    }
    case 211: {
      if (Load<LONG>(data, 4) != 28 || Load<DWORD>(data, 0) != p.ColorSetting) return KVDD_BAD_VALUE;
      BYTE* d = reinterpret_cast<BYTE*>(dm);
      for (int i = 0; i < 4; ++i) Store<LONG>(d, 266 + 4 * i, Load<LONG>(data, 8 + 4 * i));
      Store<WORD>(d, 282, static_cast<WORD>(Load<DWORD>(data, 24)));
      // Storing these values moves colour management to 2. From then on item 201 is refused, and
      // item 215 can only be cleared.
      p.ColorManagement = 2;
      MarkCustom(dm);
      return KVDD_OK;
    }
    case 212: {
      if (value != 0 && value != 1) return KVDD_BAD_VALUE;
      const tagDATMEDRESIDX* e = c.ColorEntry();
      if (!e) return KVDD_BAD_VALUE;
      const WORD w = e->optionControl[0];
      // With 0 or 3 the caller may choose. Otherwise the value is fixed: 1 accepts only 1, other
      // values accept only 0, and OptionBits stays unchanged.
      if (w == 0 || w == 3) {
        p.OptionBits = static_cast<WORD>(value ? (p.OptionBits | 4u) : (p.OptionBits & ~4u));
      } else if ((w == 1 && value != 1) || (w != 1 && value != 0)) {
        return KVDD_BAD_VALUE;
      }
      MarkCustom(dm);
      return KVDD_OK;
    }
    case 214: {
      if (Load<LONG>(data, 0) != 1 || Load<LONG>(data, 4) != 20) return KVDD_BAD_VALUE;
      const LONG kind = Load<LONG>(data, 8), mediaId = Load<LONG>(data, 12);
      if (kind != 1 && kind != 2) return KVDD_BAD_VALUE;
      const PTR_PRESETSTRUCT* chosen = nullptr;
      ForGroupPresets(c, kind, Load<SHORT>(data, 16), [&](const PTR_PRESETSTRUCT& q) {
        if (MediaIdOf(c, q.MediaIndex) != mediaId) return true;
        chosen = &q;
        return false;
      });
      if (!chosen || !TakePreset(c, *chosen)) return KVDD_BAD_VALUE;
      dm->dm.dmColor = kind == 2 ? 2 : 1;
      const tagDATMEDRES* mr = c.MedRes(p.MedResIndex);
      // The media id is taken from the resolution record, whereas the search above compared the
      // media of the preset itself.
      dm->mediaId = mr ? MediaIdOf(c, mr->mediaIndex) : 0;
      dm->presetGroup = p.ColorManagement == 2 ? 3 : 2;
      return KVDD_OK;
    }
    case 215:
      if (p.ColorSetting < 2) return KVDD_BAD_VALUE;
      if (value == 1) {
        if (p.ColorManagement == 2) return KVDD_BAD_VALUE;
        p.Option48 = static_cast<WORD>(p.Option48 | 1u);
      } else if (value == 0) {
        p.Option48 = static_cast<WORD>(p.Option48 & ~1u);
      } else {
        return KVDD_BAD_VALUE;
      }
      MarkCustom(dm);
      return KVDD_OK;
    default:
      return KVDD_UNSUPPORTED;
  }
}

}  // namespace kv::ui::items
