-- util: number, text and file helpers
local util = {}

-- One shell word: the text in single quotes, each embedded quote closed, escaped and reopened, so a path can
-- never become part of a command.
local function shell_word(text)
  return "'" .. string.gsub(tostring(text), "'", "'\\''") .. "'"
end

function util.dbamp(db)
  if db < -80 then
    db = -math.huge
  end
  return 10 ^ (db * 0.05)
end

function util.time()
  local seconds, microseconds = _norns.get_time()
  return seconds + microseconds / 1000000
end

function util.scandir(directory)
  local names = {}
  local listing = io.popen("ls -pL --group-directories-first -- " .. shell_word(directory))
  if listing == nil then
    return names
  end
  for name in listing:lines() do
    names[#names + 1] = name
  end
  listing:close()
  return names
end

function util.file_exists(name)
  local file = io.open(name, "r")
  if file == nil then
    return false
  end
  file:close()
  return true
end

function util.file_size(path)
  if path == nil then
    error("util.file_size requires a path")
  end
  local file = io.open(path, "rb")
  if file == nil then
    error("no file found at " .. tostring(path))
  end
  local size = file:seek("end")
  file:close()
  return size
end

function util.make_dir(path)
  return os.execute("mkdir -p -- " .. shell_word(path))
end

function util.os_capture(cmd, raw)
  local pipe = assert(io.popen(cmd, "r"))
  local output = assert(pipe:read("a"))
  pipe:close()
  if raw then
    return output
  end
  output = string.gsub(output, "^%s+", "")
  output = string.gsub(output, "%s+$", "")
  output = string.gsub(output, "[\r\n]+", " ")
  return output
end

function util.string_starts(s, start)
  if s == nil then
    return false
  end
  return string.sub(s, 1, #start) == start
end

-- Drops whole UTF-8 characters from the end; a stray byte that starts no character goes on its own.
local function drop_last_character(s)
  local last = utf8.offset(s, -1)
  if last == nil then
    return string.sub(s, 1, -2)
  end
  return string.sub(s, 1, last - 1)
end

function util.trim_string_to_width(s, width)
  if _norns.screen_text_extents(s) <= width then
    return s
  end
  while #s > 0 and _norns.screen_text_extents(s .. "...") > width do
    s = drop_last_character(s)
  end
  return s .. "..."
end

function util.clamp(n, min, max)
  return math.min(max, math.max(n, min))
end

-- The range mappings share their ends: at or below the source range the low end, at or above it the high end.
local function range_mapping(curve)
  return function(slo, shi, dlo, dhi, f)
    if f <= slo then
      return dlo
    elseif f >= shi then
      return dhi
    end
    return curve(slo, shi, dlo, dhi, f)
  end
end

util.linlin = range_mapping(function(slo, shi, dlo, dhi, f)
  return (f - slo) / (shi - slo) * (dhi - dlo) + dlo
end)

util.linexp = range_mapping(function(slo, shi, dlo, dhi, f)
  return (dhi / dlo) ^ ((f - slo) / (shi - slo)) * dlo
end)

util.explin = range_mapping(function(slo, shi, dlo, dhi, f)
  return math.log(f / slo) / math.log(shi / slo) * (dhi - dlo) + dlo
end)

util.expexp = range_mapping(function(slo, shi, dlo, dhi, f)
  return (dhi / dlo) ^ (math.log(f / slo) / math.log(shi / slo)) * dlo
end)

function util.round(number, quant)
  if quant == 0 then
    return number
  end
  local q = quant or 1
  return math.floor(number / q + 0.5) * q
end

function util.round_up(number, quant)
  if quant == 0 then
    return number
  end
  local q = quant or 1
  return math.ceil(number / q) * q
end

function util.s_to_hms(s)
  local hours = math.floor(s / 3600)
  local minutes = math.floor(s / 60) % 60
  local seconds = math.floor(s) % 60
  return string.format("%d:%02d:%02d", hours, minutes, seconds)
end

function util.degs_to_rads(d)
  return d * math.pi / 180
end

function util.rads_to_degs(r)
  return r * 180 / math.pi
end

function util.acronym(name)
  local shortened = string.gsub(name, "[%w']+", function(word)
    if string.upper(word) == word then
      return word
    end
    return string.sub(word, 1, 1)
  end)
  return (string.gsub(shortened, "%s", ""))
end

function util.wrap(n, min, max)
  if max < min then
    min, max = max, min
  end
  if n >= min and n <= max then
    return n
  end
  return (n - min) % (max - min + 1) + min
end

function util.wrap_max(n, min, max)
  if max < min then
    min, max = max, min
  end
  if n < min then
    return min
  end
  return util.wrap(n, min, max)
end

_G.util = util
return util
