-- Ardour session steps of ardour_test.sh, run by ardour7-lua on the dummy
-- backend:
--   create DIR NAME SECONDS   new session: one stereo track with the plugin,
--                             SECONDS of the backend's sine recorded on it
--   set DIR NAME MODE [FRAME] configure the plugin and save:
--     on          defaults
--     bypass      the plugin's own bypass control at 1 (as older sessions store it)
--     host_off    the host's bypass switch (Ardour's "deactivate")
--     switch_off  the host's switch automated from on to off at FRAME
--     switch_on   the host's switch automated from off to on at FRAME
local uri = "urn:sheen:lv2:enhance"
local command, dir, name = arg[1], arg[2], arg[3]

local function fail(message)
  print("FAIL: " .. message)
  os.exit(1)
end

local be = AudioEngine:set_backend("None (Dummy)", "", "")
if not be then fail("no dummy backend") end
be:set_device_name(command == "create" and "Sine Wave" or "Silence")
be:set_sample_rate(48000)
be:set_buffer_size(1024)
if AudioEngine:start(false) ~= 0 then fail("engine did not start") end

-- Index of a control (by its name) among the plugin's controls, as the Lua
-- API counts them, and its port index.
local function control_index(proc, label)
  local plugin = proc:to_insert():plugin(0)
  local n = 0
  for port = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(port) then
      if plugin:parameter_label(port) == label then return n, port end
      n = n + 1
    end
  end
  fail("no control " .. label)
end

local function wait_cycles()
  ARDOUR.LuaAPI.wait_for_process_callback(10, 2000)
end

if command == "create" then
  local seconds = tonumber(arg[4])
  local s = create_session(dir, name, 48000)
  if not s then fail("session not created") end
  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.unique_id == uri then print("category: " .. p.category) end
  end
  local t = s:new_audio_track(2, 2, nil, 1, "Audio", ARDOUR.PresentationInfo.max_order,
                              ARDOUR.TrackMode.Normal, true):front()
  local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  if proc:isnil() then fail("Ardour does not find " .. uri) end
  if t:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("plugin not added") end
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  wait_cycles()
  s:maybe_enable_record(false)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_cycles()
  ARDOUR.LuaAPI.usleep(300000)
  t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  s:disable_record(false, false)
  wait_cycles()
  print("latency: " .. proc:to_insert():signal_latency())
  s:save_state("", false, false, false, false, false)
elseif command == "set" then
  local mode, frame = arg[4], tonumber(arg[5] or "0")
  local s = load_session(dir, name)
  if not s then fail("session not loaded") end
  local route = s:route_by_name("Audio 1")
  if route:isnil() then fail("no track") end
  local proc = route:nth_plugin(0)
  if proc:isnil() or proc:display_name() ~= "sheen" then fail("the track has no sheen plugin") end
  local insert = proc:to_insert()
  if mode == "bypass" then
    local index = control_index(proc, "Bypass")
    if not ARDOUR.LuaAPI.set_processor_param(proc, index, 1) then fail("bypass not set") end
  elseif mode == "host_off" then
    insert:enable(false)
  elseif mode == "switch_off" or mode == "switch_on" then
    local index, port = control_index(proc, "Enabled")
    local list, control = ARDOUR.LuaAPI.plugin_automation(proc, index)
    local automated = insert:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
    if list:isnil() or automated:isnil() then fail("the host switch is not automatable") end
    local before = mode == "switch_off" and 1 or 0
    -- A step: Ardour interpolates integer controls linearly between points.
    if not control:set_interpolation(Evoral.InterpolationStyle.Discrete) then fail("no step interpolation") end
    control:add(Temporal.timepos_t(0), before, false, false)
    control:add(Temporal.timepos_t(frame), 1 - before, false, false)
    automated:set_automation_state(ARDOUR.AutoState.Play)
  elseif mode ~= "on" then
    fail("unknown mode " .. mode)
  end
  wait_cycles()
  -- What the host shows: the plugin stays active, the switch is the
  -- plugin's enable control.
  local enabled = ARDOUR.LuaAPI.get_processor_param(proc, control_index(proc, "Enabled"))
  local bypass = ARDOUR.LuaAPI.get_processor_param(proc, control_index(proc, "Bypass"))
  print(string.format("mode %s: active %s, enabled %g, bypass %g, latency %d", mode,
                      tostring(proc:active()), enabled, bypass, insert:signal_latency()))
  s:save_state("", false, false, false, false, false)
else
  fail("unknown command " .. tostring(command))
end
close_session()
