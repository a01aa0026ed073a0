-- Runs a program's run() three times and prints the best time in seconds.
dofile(arg[1])
local best = math.huge
for _ = 1, 3 do
  local start = os.clock()
  run()
  local elapsed = os.clock() - start
  if elapsed < best then best = elapsed end
end
print(best)
