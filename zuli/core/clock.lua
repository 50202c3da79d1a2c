-- zuli clock and metro: coroutine clocks and metros over the runtime's scheduler
clock = {}
clock.threads = {}

local next_id = 1
local SLEEP = 0
local SYNC = 1

function clock.run(f, ...)
  local id = next_id
  next_id = next_id + 1
  clock.threads[id] = coroutine.create(f)
  clock.resume(id, ...)
  return id
end

function clock.cancel(id)
  zuli.clock_cancel(id)
  clock.threads[id] = nil
end

function clock.sleep(...)
  return coroutine.yield(SLEEP, ...)
end

function clock.sync(...)
  return coroutine.yield(SYNC, ...)
end

-- One step of a clock coroutine: run it until it yields a wake-up request or ends.
function clock.resume(id, ...)
  local co = clock.threads[id]
  if co == nil then
    return
  end
  local ok, mode, time, offset = coroutine.resume(co, ...)
  if coroutine.status(co) == "dead" then
    if ok then
      clock.cancel(id)
    else
      error(mode)
    end
  elseif ok and mode ~= nil then
    if mode == SLEEP then
      zuli.clock_schedule_sleep(id, time)
    elseif mode == SYNC then
      zuli.clock_schedule_sync(id, time, offset)
    else
      error("invalid clock scheduler mode")
    end
  end
end

function clock.clear()
  for id, co in pairs(clock.threads) do
    if co then
      clock.cancel(id)
    end
  end
  clock.transport.start = nil
  clock.transport.stop = nil
end

function clock.set_source(source)
  if type(source) == "number" then
    zuli.clock_set_source(source)
  elseif source == "internal" then
    zuli.clock_set_source(0)
  elseif source == "midi" then
    zuli.clock_set_source(1)
  else
    error("unknown clock source: " .. tostring(source))
  end
end

function clock.get_beats()
  return zuli.clock_get_time_beats()
end

function clock.get_tempo()
  return zuli.clock_get_tempo()
end

function clock.get_beat_sec()
  return 60.0 / clock.get_tempo()
end

clock.transport = {}

clock.internal = {
  set_tempo = function(bpm)
    return zuli.clock_internal_set_tempo(bpm)
  end,
  start = function()
    return zuli.clock_internal_start()
  end,
  stop = function()
    return zuli.clock_internal_stop()
  end,
}

metro = {}
metro.event = {
  tick = function(i, stage) end,
}

function metro.start(index, time_sec, count, stage)
  return zuli.metro_start(index, time_sec, count, stage)
end

function metro.stop(index)
  return zuli.metro_stop(index)
end

function metro.clear()
  return zuli.metro_clear()
end
