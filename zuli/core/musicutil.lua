-- musicutil: notes, scales and chords
local musicutil = {}

musicutil.NOTE_NAMES = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

musicutil.SCALES = {
  { name = "Major", alt_names = { "Ionian" }, intervals = { 0, 2, 4, 5, 7, 9, 11, 12 } },
  { name = "Natural Minor", alt_names = { "Minor", "Aeolian" }, intervals = { 0, 2, 3, 5, 7, 8, 10, 12 } },
  { name = "Harmonic Minor", intervals = { 0, 2, 3, 5, 7, 8, 11, 12 } },
  { name = "Melodic Minor", intervals = { 0, 2, 3, 5, 7, 9, 11, 12 } },
  { name = "Dorian", intervals = { 0, 2, 3, 5, 7, 9, 10, 12 } },
  { name = "Phrygian", intervals = { 0, 1, 3, 5, 7, 8, 10, 12 } },
  { name = "Lydian", intervals = { 0, 2, 4, 6, 7, 9, 11, 12 } },
  { name = "Mixolydian", intervals = { 0, 2, 4, 5, 7, 9, 10, 12 } },
  { name = "Locrian", intervals = { 0, 1, 3, 5, 6, 8, 10, 12 } },
  { name = "Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 12 } },
  { name = "Major Pentatonic", alt_names = { "Gagaku Ryo Sen Pou" }, intervals = { 0, 2, 4, 7, 9, 12 } },
  { name = "Minor Pentatonic", alt_names = { "Zokugaku Yo Sen Pou" }, intervals = { 0, 3, 5, 7, 10, 12 } },
  { name = "Major Bebop", intervals = { 0, 2, 4, 5, 7, 8, 9, 11, 12 } },
  { name = "Altered Scale", intervals = { 0, 1, 3, 4, 6, 8, 10, 12 } },
  { name = "Dorian Bebop", intervals = { 0, 2, 3, 4, 5, 7, 9, 10, 12 } },
  { name = "Mixolydian Bebop", intervals = { 0, 2, 4, 5, 7, 9, 10, 11, 12 } },
  { name = "Blues Scale", alt_names = { "Blues" }, intervals = { 0, 3, 5, 6, 7, 10, 12 } },
  { name = "Diminished Whole Half", intervals = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
  { name = "Diminished Half Whole", intervals = { 0, 1, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Neapolitan Major", intervals = { 0, 1, 3, 5, 7, 9, 11, 12 } },
  { name = "Hungarian Major", intervals = { 0, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Harmonic Major", intervals = { 0, 2, 4, 5, 7, 8, 11, 12 } },
  { name = "Hungarian Minor", intervals = { 0, 2, 3, 6, 7, 8, 11, 12 } },
  { name = "Lydian Minor", intervals = { 0, 2, 4, 6, 7, 8, 10, 12 } },
  { name = "Neapolitan Minor", alt_names = { "Byzantine" }, intervals = { 0, 1, 3, 5, 7, 8, 11, 12 } },
  { name = "Major Locrian", intervals = { 0, 2, 4, 5, 6, 8, 10, 12 } },
  { name = "Leading Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 11, 12 } },
  { name = "Six Tone Symmetrical", intervals = { 0, 1, 4, 5, 8, 9, 11, 12 } },
  { name = "Balinese", intervals = { 0, 1, 3, 7, 8, 12 } },
  { name = "Persian", intervals = { 0, 1, 4, 5, 6, 8, 11, 12 } },
  { name = "East Indian Purvi", intervals = { 0, 1, 4, 6, 7, 8, 11, 12 } },
  { name = "Oriental", intervals = { 0, 1, 4, 5, 6, 9, 10, 12 } },
  { name = "Double Harmonic", intervals = { 0, 1, 4, 5, 7, 8, 11, 12 } },
  { name = "Enigmatic", intervals = { 0, 1, 4, 6, 8, 10, 11, 12 } },
  { name = "Overtone", intervals = { 0, 2, 4, 6, 7, 9, 10, 12 } },
  { name = "Eight Tone Spanish", intervals = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
  { name = "Prometheus", intervals = { 0, 2, 4, 6, 9, 10, 12 } },
  { name = "Gagaku Rittsu Sen Pou", intervals = { 0, 2, 5, 7, 9, 10, 12 } },
  { name = "In Sen Pou", intervals = { 0, 1, 5, 2, 8, 12 } },
  { name = "Okinawa", intervals = { 0, 4, 5, 7, 11, 12 } },
  { name = "Chromatic", intervals = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

musicutil.CHORDS = {
  { name = "Major", alt_names = { "Maj" }, intervals = { 0, 4, 7 } },
  { name = "Major 6", alt_names = { "Maj6" }, intervals = { 0, 4, 7, 9 } },
  { name = "Major 7", alt_names = { "Maj7" }, intervals = { 0, 4, 7, 11 } },
  { name = "Major 69", alt_names = { "Maj69" }, intervals = { 0, 4, 7, 9, 14 } },
  { name = "Major 9", alt_names = { "Maj9" }, intervals = { 0, 4, 7, 11, 14 } },
  { name = "Major 11", alt_names = { "Maj11" }, intervals = { 0, 4, 7, 11, 14, 17 } },
  { name = "Major 13", alt_names = { "Maj13" }, intervals = { 0, 4, 7, 11, 14, 17, 21 } },
  { name = "Dominant 7", intervals = { 0, 4, 7, 10 } },
  { name = "Ninth", intervals = { 0, 4, 7, 10, 14 } },
  { name = "Eleventh", intervals = { 0, 4, 7, 10, 14, 17 } },
  { name = "Thirteenth", intervals = { 0, 4, 7, 10, 14, 17, 21 } },
  { name = "Augmented", intervals = { 0, 4, 8 } },
  { name = "Augmented 7", intervals = { 0, 4, 8, 10 } },
  { name = "Sus4", intervals = { 0, 5, 7 } },
  { name = "Seventh sus4", intervals = { 0, 5, 7, 10 } },
  { name = "Minor Major 7", alt_names = { "MinMaj7" }, intervals = { 0, 3, 7, 11 } },
  { name = "Minor", alt_names = { "Min" }, intervals = { 0, 3, 7 } },
  { name = "Minor 6", alt_names = { "Min6" }, intervals = { 0, 3, 7, 9 } },
  { name = "Minor 7", alt_names = { "Min7" }, intervals = { 0, 3, 7, 10 } },
  { name = "Minor 69", alt_names = { "Min69" }, intervals = { 0, 3, 7, 9, 14 } },
  { name = "Minor 9", alt_names = { "Min9" }, intervals = { 0, 3, 7, 10, 14 } },
  { name = "Minor 11", alt_names = { "Min11" }, intervals = { 0, 3, 7, 10, 14, 17 } },
  { name = "Minor 13", alt_names = { "Min13" }, intervals = { 0, 3, 7, 10, 14, 17, 21 } },
  { name = "Diminished", alt_names = { "Dim" }, intervals = { 0, 3, 6 } },
  { name = "Diminished 7", alt_names = { "Dim7" }, intervals = { 0, 3, 6, 9 } },
  { name = "Half Diminished 7", alt_names = { "Min7b5" }, intervals = { 0, 3, 6, 10 } },
  { name = "Augmented Major 7", alt_names = { "Maj7#5" }, intervals = { 0, 4, 8, 11 } },
}

-- Triads then seventh chords of the degrees 1 to 7, as roman numerals.
musicutil.SCALE_CHORD_DEGREES = {
  { name = "Major", chords = { "I", "ii", "iii", "IV", "V", "vi", "vii°",
    "IM7", "ii7", "iii7", "IVM7", "V7", "vi7", "viiø7" } },
  { name = "Natural Minor", chords = { "i", "ii°", "III", "iv", "v", "VI", "VII",
    "i7", "iiø7", "IIIM7", "iv7", "v7", "VIM7", "VII7" } },
  { name = "Harmonic Minor", chords = { "i", "ii°", "III+", "iv", "V", "VI", "vii°",
    "i♮7", "iiø7", "III+M7", "iv7", "V7", "VIM7", "vii°7" } },
  { name = "Melodic Minor", chords = { "i", "ii", "III+", "IV", "V", "vi°", "vii°",
    "i♮7", "ii7", "III+M7", "IV7", "V7", "viø7", "viiø7" } },
  { name = "Dorian", chords = { "i", "ii", "III", "IV", "v", "vi°", "VII",
    "i7", "ii7", "IIIM7", "IV7", "v7", "viø7", "VIIM7" } },
  { name = "Phrygian", chords = { "i", "II", "III", "iv", "v°", "VI", "vii",
    "i7", "IIM7", "III7", "iv7", "vø7", "VIM7", "vii7" } },
  { name = "Lydian", chords = { "I", "II", "iii", "iv°", "V", "vi", "vii",
    "IM7", "II7", "iii7", "ivø7", "VM7", "vi7", "vii7" } },
  { name = "Mixolydian", chords = { "I", "ii", "iii°", "IV", "v", "vi", "VII",
    "I7", "ii7", "iiiø7", "IVM7", "v7", "vi7", "VIIM7" } },
  { name = "Locrian", chords = { "i°", "II", "iii", "iv", "V", "VI", "vii",
    "iø7", "IIM7", "iii7", "iv7", "VM7", "VI7", "vii7" } },
}

-- For every degree of a scale, the chords that fit inside the scale when built on that degree.
local function chords_within(scale)
  local member = {}
  for _, interval in ipairs(scale.intervals) do
    member[interval] = true
  end
  local per_degree = {}
  for degree, base in ipairs(scale.intervals) do
    local fitting = {}
    for index, chord in ipairs(musicutil.CHORDS) do
      local fits = true
      for _, interval in ipairs(chord.intervals) do
        if not member[(base + interval) % 12] then
          fits = false
          break
        end
      end
      if fits then
        fitting[#fitting + 1] = index
      end
    end
    per_degree[degree] = fitting
  end
  return per_degree
end

for _, scale in ipairs(musicutil.SCALES) do
  scale.chords = chords_within(scale)
end

-- An entry by index, or by name or alternative name without regard to case.
local function find_entry(list, wanted)
  if type(wanted) == "number" then
    return list[wanted]
  end
  if type(wanted) ~= "string" then
    return nil
  end
  local lower = string.lower(wanted)
  for _, entry in ipairs(list) do
    if string.lower(entry.name) == lower then
      return entry
    end
    for _, alt in ipairs(entry.alt_names or {}) do
      if string.lower(alt) == lower then
        return entry
      end
    end
  end
  return nil
end

local function is_midi_note(n)
  return type(n) == "number" and n >= 0 and n <= 127
end

local function round(x)
  return math.floor(x + 0.5)
end

-- Walks a scale upwards from root for length notes, stopping before the first note above 127.
local function walk_scale(root, scale, length)
  local intervals = scale.intervals
  local steps = #intervals - 1
  local notes = {}
  for i = 0, math.floor(length) - 1 do
    local note = root + 12 * (i // steps) + intervals[i % steps + 1]
    if note > 127 then
      break
    end
    notes[#notes + 1] = note
  end
  return notes
end

function musicutil.generate_scale(root, scale_type, octaves)
  if not is_midi_note(root) then
    return nil
  end
  local scale = find_entry(musicutil.SCALES, scale_type or 1)
  if scale == nil then
    return nil
  end
  octaves = octaves or 1
  return walk_scale(root, scale, octaves * #scale.intervals - (round(octaves) - 1))
end

function musicutil.generate_scale_of_length(root, scale_type, length)
  local scale = find_entry(musicutil.SCALES, scale_type or 1)
  if scale == nil then
    return nil
  end
  return walk_scale(root, scale, length or 8)
end

function musicutil.generate_chord(root, chord_type, inversion)
  if not is_midi_note(root) then
    return nil
  end
  local chord = find_entry(musicutil.CHORDS, chord_type or 1)
  if chord == nil then
    return nil
  end
  local notes = {}
  for _, interval in ipairs(chord.intervals) do
    local note = root + interval
    if note > 127 then
      break
    end
    notes[#notes + 1] = note
  end
  inversion = math.min(math.max(inversion or 0, 0), #notes - 1)
  for _ = 1, inversion do
    local lowest = table.remove(notes, 1)
    notes[#notes + 1] = lowest + 12
  end
  return notes
end

local ROMAN_DEGREES = { i = 1, ii = 2, iii = 3, iv = 4, v = 5, vi = 6, vii = 7 }
local INVERSION_LETTERS = { b = 1, c = 2, d = 3, e = 4, f = 5, g = 6 }

-- The chord name a roman numeral's marks and number ask for, in the major or the minor family.
local function roman_chord_name(major, quality, added, bass)
  local function has(mark)
    return string.find(quality, mark, 1, true) ~= nil
  end
  local seventh = added == "7"
  local family = major and "Major" or "Minor"
  if has("+") then
    if has("M") and seventh then
      return "Augmented Major 7"
    end
    return seventh and "Augmented 7" or "Augmented"
  elseif has("o") then
    return seventh and "Diminished 7" or "Diminished"
  elseif has("0") and seventh then
    return "Half Diminished 7"
  elseif has("h") and seventh then
    return "Minor Major 7"
  elseif has("M") and seventh then
    return "Major 7"
  elseif seventh then
    return major and "Dominant 7" or "Minor 7"
  elseif added == "6" then
    return family .. (bass == "9" and " 69" or " 6")
  elseif added == "9" or added == "11" or added == "13" then
    return family .. " " .. added
  end
  return family
end

function musicutil.generate_chord_roman(root, scale_type, roman)
  roman = roman or "I"
  roman = string.gsub(roman, "°", "o")
  roman = string.gsub(roman, "º", "o")
  roman = string.gsub(roman, "%*", "o")
  roman = string.gsub(roman, "Ø", "0")
  roman = string.gsub(roman, "ø", "0")
  roman = string.gsub(roman, "♮", "h")
  local degree_text, quality, added, bass, inversion_letter =
    string.match(roman, "^([ivxIVX]+)([%+o0hM]*)([1-9]*)%-?([1-9]?)([b-g]?)")
  if degree_text == nil then
    return nil
  end
  local degree = ROMAN_DEGREES[string.lower(degree_text)]
  local scale = find_entry(musicutil.SCALES, scale_type or 1)
  if degree == nil or scale == nil or scale.intervals[degree] == nil then
    return nil
  end
  local major = string.upper(degree_text) == degree_text
  local name = roman_chord_name(major, quality, added, bass)
  return musicutil.generate_chord(root + scale.intervals[degree], name, INVERSION_LETTERS[inversion_letter] or 0)
end

function musicutil.generate_chord_scale_degree(root, scale_type, degree, seventh)
  local scale = find_entry(musicutil.SCALES, scale_type or 1)
  if scale == nil then
    return nil
  end
  local degrees = nil
  for _, entry in ipairs(musicutil.SCALE_CHORD_DEGREES) do
    if entry.name == scale.name then
      degrees = entry
      break
    end
  end
  if degrees == nil then
    return nil
  end
  degree = math.min(math.max(degree or 1, 1), 7)
  local roman = degrees.chords[math.floor(degree) + (seventh and 7 or 0)]
  return musicutil.generate_chord_roman(root, scale_type, roman)
end

function musicutil.chord_types_for_note(note, key_root, key_type)
  if not is_midi_note(key_root) then
    return nil
  end
  local scale = find_entry(musicutil.SCALES, key_type or 1)
  if scale == nil then
    return nil
  end
  local offset = (note - key_root) % 12
  local names = {}
  for degree, interval in ipairs(scale.intervals) do
    if interval == offset then
      for _, index in ipairs(scale.chords[degree]) do
        names[#names + 1] = musicutil.CHORDS[index].name
      end
      break
    end
  end
  return names
end

function musicutil.snap_note_to_array(note, array)
  local count = #array
  if count == 1 or note >= array[count] then
    return array[count]
  end
  -- The array ascends, so on equal distance the earlier, lower element is kept.
  local nearest = array[1]
  local distance = math.abs(note - nearest)
  for i = 2, count do
    local d = math.abs(note - array[i])
    if d < distance then
      nearest, distance = array[i], d
    end
  end
  return nearest
end

function musicutil.snap_notes_to_array(notes, array)
  for i = 1, #notes do
    notes[i] = musicutil.snap_note_to_array(notes[i], array)
  end
  return notes
end

function musicutil.note_num_to_name(n, include_octave)
  local name = musicutil.NOTE_NAMES[math.floor(n) % 12 + 1]
  if include_octave then
    name = name .. math.floor(n / 12 - 2)
  end
  return name
end

function musicutil.note_num_to_freq(n)
  return 13.75 * 2 ^ ((n - 9) / 12)
end

function musicutil.freq_to_note_num(f)
  local note = math.floor(12 * math.log(f / 440, 2) + 69.5)
  return math.min(math.max(note, 0), 127)
end

function musicutil.interval_to_ratio(i)
  return 2 ^ (i / 12)
end

function musicutil.ratio_to_interval(r)
  return 12 * math.log(r, 2)
end

local function each(convert)
  return function(values, ...)
    local converted = {}
    for i, v in ipairs(values) do
      converted[i] = convert(v, ...)
    end
    return converted
  end
end

musicutil.note_nums_to_names = each(musicutil.note_num_to_name)
musicutil.note_nums_to_freqs = each(musicutil.note_num_to_freq)
musicutil.freqs_to_note_nums = each(musicutil.freq_to_note_num)
musicutil.intervals_to_ratios = each(musicutil.interval_to_ratio)
musicutil.ratios_to_intervals = each(musicutil.ratio_to_interval)

return musicutil
