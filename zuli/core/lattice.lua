-- lattice: a pulse-driven grid of musical actions on the clock
local Lattice = {}
Lattice.__index = Lattice

local Sprocket = {}
Sprocket.__index = Sprocket

local ORDERS = 5

local function clamp(n, low, high)
  return math.min(math.max(n, low), high)
end

local function empty_ordering()
  local ordering = {}
  for order = 1, ORDERS do
    ordering[order] = {}
  end
  return ordering
end

-- Both Lattice.new(args) and Lattice:new(args) make a lattice.
function Lattice.new(first, second)
  local args = first
  if first == Lattice then
    args = second
  end
  args = args or {}
  local lattice = setmetatable({}, Lattice)
  lattice.auto = args.auto == nil and true or args.auto
  lattice.ppqn = args.ppqn or 96
  lattice.enabled = false
  lattice.transport = 0
  lattice.superclock_id = nil
  lattice.sprocket_id_counter = 100
  lattice.sprockets = {}
  lattice.sprocket_ordering = empty_ordering()
  return lattice
end

function Lattice:start()
  self.enabled = true
  if self.auto and self.superclock_id == nil then
    self.superclock_id = clock.run(self.auto_pulse, self)
  end
end

function Lattice:stop()
  self.enabled = false
end

function Lattice:toggle()
  self.enabled = not self.enabled
end

local function cancel_superclock(lattice)
  if lattice.superclock_id ~= nil then
    clock.cancel(lattice.superclock_id)
    lattice.superclock_id = nil
  end
end

local function initial_phase(sprocket, ppqn)
  return sprocket.division * ppqn * 4 * (1 - sprocket.delay)
end

function Lattice:reset()
  self:stop()
  cancel_superclock(self)
  for _, sprocket in pairs(self.sprockets) do
    sprocket.phase = initial_phase(sprocket, self.ppqn)
    sprocket.downbeat = false
  end
  self.transport = 0
  params:set("clock_reset", 1)
end

function Lattice:hard_restart()
  self:reset()
  self:start()
end

function Lattice:destroy()
  self:stop()
  cancel_superclock(self)
  self.sprockets = {}
  self.sprocket_ordering = empty_ordering()
end

function Lattice:set_meter()
  print("meter is deprecated")
end

function Lattice.auto_pulse(lattice)
  while true do
    lattice:pulse()
    clock.sync(1 / lattice.ppqn)
  end
end

function Lattice:pulse()
  if not self.enabled then
    return
  end
  local ppc = self.ppqn * 4
  local removed = false
  for order = 1, ORDERS do
    for _, id in ipairs(self.sprocket_ordering[order]) do
      local sprocket = self.sprockets[id]
      if sprocket == nil then
        -- Destroyed by an earlier action of this pulse.
      elseif sprocket.enabled then
        sprocket.phase = sprocket.phase + 1
        local swing = sprocket.downbeat and (2 * sprocket.swing / 100) or 1
        local span = sprocket.division * ppc
        if sprocket.phase > span * swing then
          sprocket.phase = sprocket.phase - span
          if sprocket.delay_new ~= nil then
            sprocket.phase = sprocket.phase - span * (1 - (sprocket.delay - sprocket.delay_new))
            sprocket.delay = sprocket.delay_new
            sprocket.delay_new = nil
          end
          sprocket.action(self.transport)
          sprocket.downbeat = not sprocket.downbeat
        end
      elseif sprocket.flag then
        self.sprockets[id] = nil
        removed = true
      end
    end
  end
  if removed then
    self:order_sprockets()
  end
  self.transport = self.transport + 1
end

function Lattice:new_sprocket(args)
  args = args or {}
  self.sprocket_id_counter = self.sprocket_id_counter + 1
  local sprocket = setmetatable({}, Sprocket)
  sprocket.id = self.sprocket_id_counter
  sprocket.order = clamp(math.floor(args.order or 3), 1, ORDERS)
  sprocket.division = args.division or 1 / 4
  sprocket.action = args.action or function(t) end
  if args.enabled == nil then
    sprocket.enabled = true
  else
    sprocket.enabled = args.enabled
  end
  sprocket.flag = false
  sprocket.swing = clamp(args.swing or 50, 0, 100)
  sprocket.downbeat = false
  sprocket.delay = clamp(args.delay or 0, 0, 1)
  sprocket.delay_new = nil
  sprocket.phase = initial_phase(sprocket, self.ppqn)
  self.sprockets[sprocket.id] = sprocket
  self:order_sprockets()
  return sprocket
end

function Lattice:new_pattern(args)
  print("'new_pattern' is deprecated; use 'new_sprocket' instead.")
  return self:new_sprocket(args)
end

function Lattice:order_sprockets()
  local ids = {}
  for id in pairs(self.sprockets) do
    ids[#ids + 1] = id
  end
  table.sort(ids)
  self.sprocket_ordering = empty_ordering()
  for _, id in ipairs(ids) do
    local list = self.sprocket_ordering[self.sprockets[id].order]
    list[#list + 1] = id
  end
end

function Sprocket:start()
  self.enabled = true
end

function Sprocket:stop()
  self.enabled = false
end

function Sprocket:toggle()
  self.enabled = not self.enabled
end

function Sprocket:destroy()
  self.enabled = false
  self.flag = true
end

function Sprocket:set_division(n)
  self.division = n
end

function Sprocket:set_action(fn)
  self.action = fn
end

function Sprocket:set_swing(swing)
  self.swing = clamp(swing, 0, 100)
end

function Sprocket:set_delay(delay)
  self.delay_new = clamp(delay, 0, 1)
end

return Lattice
