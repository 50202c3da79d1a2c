-- sequins: sequencing tables with flow modifiers and transformers
local S = {}

local FLOW_ORDER = { "every", "times", "count" }

local function is_sequins(v)
  return getmetatable(v) == S
end

local function characters(text)
  local chars = {}
  for i = 1, #text do
    chars[i] = string.sub(text, i, i)
  end
  return chars
end

local function wrap_index(ix, length)
  if length < 1 then
    return 1
  end
  return (ix - 1) % length + 1
end

function S.new(t)
  if type(t) == "string" then
    t = characters(t)
  end
  local data = {}
  for i = 1, #t do
    data[i] = t[i]
  end
  return setmetatable({ data = data, length = #data, ix = 1, qix = 1, n = 1, flw = {}, fun = nil }, S)
end

-- A value that a nested sequins or transformer argument stands for right now.
local function resolve(v)
  if is_sequins(v) then
    return (v())
  end
  return v
end

local function transform(self, v)
  local fun = self.fun
  if fun == nil then
    return v
  end
  local args = {}
  for i = 1, fun[2].n do
    args[i] = resolve(fun[2][i])
  end
  return fun[1](v, table.unpack(args, 1, fun[2].n))
end

-- Moves to the next element and answers its value; skipped and dead elements pass on to the one after, at most
-- once around, so a sequins whose every element is exhausted answers the last of those texts.
local function advance(self)
  local value
  for _ = 1, math.max(self.length, 1) do
    local target = self.qix
    if target == nil then
      target = self.ix + resolve(self.n)
    end
    target = wrap_index(target, self.length)
    local flag
    value = self.data[target]
    if is_sequins(value) then
      value, flag = value()
    end
    if flag == "again" then
      -- The nested sequins has more to give: come back to it on the next call.
      self.qix = target
    else
      self.ix = target
      self.qix = nil
    end
    if value ~= "skip" and value ~= "dead" then
      return value
    end
  end
  return value
end

function S:__call()
  local flw = self.flw
  if flw.every then
    flw.every.ix = flw.every.ix + 1
    if flw.every.ix % flw.every.n ~= 0 then
      return "skip"
    end
  end
  if flw.times then
    flw.times.ix = flw.times.ix + 1
    if flw.times.ix > flw.times.n then
      return "dead"
    end
  end
  if flw.count then
    flw.count.ix = flw.count.ix + 1
    if flw.count.ix < flw.count.n then
      -- The parent stays on this sequins, so this call does not count toward every.
      if flw.every then
        flw.every.ix = flw.every.ix - 1
      end
      return transform(self, advance(self)), "again"
    end
    flw.count.ix = 0
  end
  return transform(self, advance(self))
end

function S:step(n)
  self.n = n
  return self
end

local function set_flow(self, name, n)
  self.flw[name] = { n = n, ix = 0 }
  return self
end

function S:every(n)
  return set_flow(self, "every", n)
end

function S:times(n)
  return set_flow(self, "times", n)
end

function S:count(n)
  return set_flow(self, "count", n)
end

function S:all()
  return set_flow(self, "count", self.length)
end

function S:select(ix)
  self.qix = ix
  return self
end

function S:reset()
  self:select(1)
  for _, flow in pairs(self.flw) do
    flow.ix = 0
  end
  for _, v in ipairs(self.data) do
    if is_sequins(v) then
      v:reset()
    end
  end
  if is_sequins(self.n) then
    self.n:reset()
  end
  if self.fun then
    for i = 1, self.fun[2].n do
      if is_sequins(self.fun[2][i]) then
        self.fun[2][i]:reset()
      end
    end
  end
  return self
end

function S:peek()
  return self.data[self.ix]
end

local function deep_copy(v, seen)
  if type(v) ~= "table" then
    return v
  end
  if seen[v] then
    return seen[v]
  end
  local copy = {}
  seen[v] = copy
  for key, value in pairs(v) do
    rawset(copy, deep_copy(key, seen), deep_copy(value, seen))
  end
  return setmetatable(copy, getmetatable(v))
end

function S:copy()
  return deep_copy(self, {})
end

function S:map(fn, ...)
  self.fun = { fn, table.pack(...) }
  return self
end

function S:bake(n)
  local values = {}
  for i = 1, n or self.length do
    values[i] = self()
  end
  return S.new(values)
end

function S:settable(t)
  if is_sequins(t) then
    self.flw = deep_copy(t.flw, {})
    if t.fun then
      if self.fun == nil then
        print("new transformer")
      end
      self.fun = t.fun
    end
    t = t.data
  elseif type(t) == "string" then
    t = characters(t)
  end
  local length = #t
  for i = 1, length do
    local old, new = self.data[i], t[i]
    if is_sequins(old) and type(new) == "table" then
      old:settable(new)
    else
      self.data[i] = new
    end
  end
  for i = length + 1, self.length do
    self.data[i] = nil
  end
  self.length = length
  self.ix = wrap_index(self.ix, length)
  return self
end

local function operator(op)
  return function(self, x)
    return self:map(op, x)
  end
end

S.__add = operator(function(v, x) return v + x end)
S.__sub = operator(function(v, x) return v - x end)
S.__mul = operator(function(v, x) return v * x end)
S.__div = operator(function(v, x) return v / x end)
S.__mod = operator(function(v, x) return v % x end)

function S:__len()
  return self.length
end

function S:__index(key)
  if type(key) == "number" then
    return rawget(self, "data")[key]
  end
  return S[key]
end

function S:__newindex(key, value)
  if type(key) == "number" then
    rawget(self, "data")[key] = value
  else
    rawset(self, key, value)
  end
end

function S:__tostring()
  local parts = {}
  for i = 1, self.length do
    parts[i] = tostring(self.data[i])
  end
  local text = "s[" .. tostring(self.ix) .. "]{" .. table.concat(parts, ",") .. "}"
  for _, name in ipairs(FLOW_ORDER) do
    local flow = self.flw[name]
    if flow then
      text = text .. ":" .. string.sub(name, 1, 1) .. "[" .. tostring(flow.ix) .. "](" .. tostring(flow.n) .. ")"
    end
  end
  if self.fun then
    local args = { "fn" }
    for i = 1, self.fun[2].n do
      args[#args + 1] = tostring(self.fun[2][i])
    end
    text = text .. ":map(" .. table.concat(args, ",") .. ")"
  end
  return text
end

return setmetatable(S, {
  __call = function(_, t)
    return S.new(t)
  end,
})
