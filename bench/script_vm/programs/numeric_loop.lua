function run()
  local i, s = 0, 0
  while i < 3000000 do s = s + i % 7 * 2 - 3; i = i + 1 end
  return s
end
