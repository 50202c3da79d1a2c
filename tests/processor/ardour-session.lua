-- Run by ardour-headless.sh in Ardour's headless Lua session tool, once per phase:
--   KOVO_PHASE=create  makes a session at 48 kHz on the dummy backend (its inputs play a sine) with one stereo track
--                      monitoring its input through the plug-in and saves it; the LV2 plug-in first loads the
--                      "Kovo test loop" preset (a loop playing a tone). The VST3 plug-in's state is put into the
--                      saved session by the script instead: Ardour 7.3 hangs loading a preset into a plug-in whose
--                      wrapper restarts its component from setComponentState, as the framework's does.
--   KOVO_PHASE=first   opens it, ends the virtual display named by KOVO_XVFB_PID (when set) while the plug-in
--                      runs, measures the track's peak before and after "Volume" goes to its minimum, sets
--                      "Reverb" to 0.5, "DAW Sync" to 0.512 and "Input Loop 1" (which refers to no loop) to 50,
--                      reports what the host then reads for them, and saves.
--   KOVO_PHASE=reopen  opens it again, reports what the host reads for "Reverb", "Length", "DAW Sync" and
--                      "Input Loop 1", and saves.
-- KOVO_FORMAT (lv2 or vst3), KOVO_PLUGIN_ID (the LV2 URI or the VST3 class ID) and KOVO_SESSION_DIR say which
-- plug-in and where. Results are lines "kovo-test KEY=VALUE"; a failure prints "kovo-test failure=..." and stops.
local phase = os.getenv("KOVO_PHASE")
local format = os.getenv("KOVO_FORMAT")
local plugin_id = os.getenv("KOVO_PLUGIN_ID")
local session_dir = os.getenv("KOVO_SESSION_DIR")
local group = PBD.GroupControlDisposition.NoGroup

local function report(key, value)
  print("kovo-test " .. key .. "=" .. tostring(value))
end

local function check(condition, message)
  if not condition then
    report("failure", message)
    if Session then close_session() end
    os.exit(1)
  end
end

-- The control of a plug-in parameter: LV2 properties are named by the property's URI, VST3 parameters by label.
local function control(proc, symbol, label)
  local automatable = proc:to_automatable()
  for param in automatable:all_automatable_params():iter() do
    local c = automatable:automation_control(param, false)
    local name = c:name()
    if name == label or name:sub(-(#symbol + 1)) == ":" .. symbol then
      return c
    end
  end
  check(false, "no control " .. symbol)
end

local function peak_db(track, seconds)
  track:peak_meter():reset_max()
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
  return track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterMaxPeak)
end

local function seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

-- What the host reads for a control once it is near the wanted value, or after a generous bound. Ardour takes no
-- value an LV2 plug-in announces, so there it reads at once what it holds.
local function settled_value(c, wanted)
  for _ = 1, format == "vst3" and 400 or 1 do
    if math.abs(c:get_value() - wanted) < 0.001 then break end
    seconds(0.05)
  end
  return c:get_value()
end

-- Ends the virtual display the plug-in may be connected to and waits until it is gone.
local function end_display(pid)
  os.execute("kill " .. pid)
  for _ = 1, 600 do
    if not os.execute("kill -0 " .. pid .. " 2>/dev/null") then return end
    seconds(0.05)
  end
  check(false, "the virtual display did not end")
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend, "the dummy backend is not available")
backend:set_device_name("Sine Wave")

local function open_session()
  check(load_session(session_dir, "kovo"), "the session did not open")
  seconds(1.0)
  local track = Session:route_by_name("Kovo")
  check(track and not track:isnil(), "no track in the session")
  local proc = track:nth_plugin(0)
  check(not proc:isnil(), "no plug-in on the track")
  return track, proc
end

local function save_and_close()
  Session:save_state("", false, false, false, false, false)
  report("saved", 1)
  close_session()
end

if phase == "create" then
  check(create_session(session_dir, "kovo", 48000), "the session was not created")
  local track = Session:new_audio_track(2, 2, nil, 1, "Kovo", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  check(track and not track:isnil(), "no track")
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, group)
  local plugin_type = format == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
  local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin_id, plugin_type, "")
  check(not proc:isnil(), "the host did not make the plug-in " .. plugin_id)
  check(track:add_processor_by_index(proc, 0, nil, true), "the plug-in was not added to the track")
  if format == "lv2" then
    local plug = proc:to_insert():plugin(0)
    local preset = plug:preset_by_label("Kovo test loop")
    check(preset, "the host does not list the preset")
    check(plug:load_preset(preset), "the preset did not load")
    seconds(0.5)
  end
  save_and_close()
elseif phase == "first" then
  local track, proc = open_session()
  local display_pid = os.getenv("KOVO_XVFB_PID")
  if display_pid and display_pid ~= "" then
    end_display(display_pid)
    report("display_ended", 1)
  end
  report("peak_before", peak_db(track, 0.5))
  local volume = control(proc, "loop_volume_db", "Volume")
  volume:set_value(volume:lower(), group)
  -- The loop's volume glides to its new level.
  seconds(1.5)
  report("peak_after", peak_db(track, 0.5))
  local reverb = control(proc, "loop_reverb_send", "Reverb")
  reverb:set_value(0.5, group)
  report("reverb_set", settled_value(reverb, 0.5))
  local sync = control(proc, "loop_daw_sync_enabled", "DAW Sync")
  sync:set_value(0.512, group)
  report("daw_sync_set", settled_value(sync, 1))
  local input = control(proc, "loop_input_slot_1", "Input Loop 1")
  input:set_value(50, group)
  report("input_slot_set", settled_value(input, 0))
  save_and_close()
elseif phase == "reopen" then
  local _, proc = open_session()
  report("reverb_reopened", settled_value(control(proc, "loop_reverb_send", "Reverb"), 0.5))
  report("length_reopened", control(proc, "loop_length_seconds", "Length"):get_value())
  report("daw_sync_reopened", control(proc, "loop_daw_sync_enabled", "DAW Sync"):get_value())
  report("input_slot_reopened", control(proc, "loop_input_slot_1", "Input Loop 1"):get_value())
  save_and_close()
else
  check(false, "unknown phase " .. tostring(phase))
end
