export const gettingStartedName = "getting-started.lua";

export const gettingStartedScript = `-- getting-started.lua
-- Put the cursor on a line and press Ctrl+Enter (Cmd+Enter on a Mac) to run it,
-- or select several lines and press "Run Selection".
-- Every run is a chunk of its own: keep what later runs need in globals, not locals.

print("hello from kovo")

-- loops: create one eight seconds long, record a few seconds into it, then play it
loop = k.create({ seconds = 8 })
k.record(loop, true)
k.record(loop, false)
k.play(loop, true)
k.set(loop, { rate = 0.5, db = -6, pan = -0.3, rv_send = 0.2 })
k.jumpn(loop, 0.25)
print(#k.list() .. " loops")

-- the engine: levels, the shared reverb and the tempo
k.set({ wet_db = -12, rv_shimmer = 0.3 })
k.bpm(96)
print(k.get().bpm)

-- built-in libraries: util, musicutil, sequins and lattice
print(util.round(3.14159, 0.01))
print(musicutil.note_num_to_name(60, true))
rates = sequins({ 0.5, 1, 2 })
grid = lattice:new()
grid:new_sprocket({ division = 1 / 4, action = function(t) print("quarter " .. t) end })
grid:start()
grid:stop()

-- clocks: coroutines that sleep for seconds or sync to beats
beat = clock.run(function()
    while true do
        clock.sync(1)
        k.set(loop, { rate = rates() })
    end
end)
clock.cancel(beat)

-- metros: metro.start(index, seconds, count, stage); a count of 0 repeats until stopped
metro.event.tick = function(index, stage)
    k.jumpn(loop, (stage % 4) / 4)
end
metro.start(1, 0.5, 8, 0)
metro.stop(1)
`;

export function newScriptName(number) {
    return `script${number}.lua`;
}

export function newScriptTemplate(name) {
    return `-- ${name}\nprint("hello from ${name}")\n`;
}
