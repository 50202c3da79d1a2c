-- zuli core: module path, stub tables and the library globals
local extra_path = os.getenv("ZULI_CORE_LUA_PATH")
if extra_path ~= nil and extra_path ~= "" then
  package.path = extra_path .. "/?.lua;" .. package.path
end

if params == nil then
  params = {
    set = function(self, name, value) end,
  }
end

if _norns == nil then
  _norns = {
    -- Elapsed steady time, as whole seconds and whole microseconds.
    get_time = function()
      local t = zuli.clock_get_time_seconds()
      local seconds = math.floor(t)
      return seconds, math.floor((t - seconds) * 1000000)
    end,
    screen_text_extents = function(text)
      return #tostring(text)
    end,
  }
end

local function load_library(name, ...)
  local ok, library = pcall(require, name)
  if not ok then
    error("failed to load core lib " .. name .. ": " .. tostring(library))
  end
  for _, alias in ipairs({ ... }) do
    _G[alias] = library
  end
end

load_library("util", "util")
load_library("musicutil", "musicutil", "MusicUtil")
load_library("sequins", "sequins", "S")
load_library("lattice", "lattice", "Lattice")
