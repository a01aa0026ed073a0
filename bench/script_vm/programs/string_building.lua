function run()
  local i, n, s = 0, 0, nil
  while i < 200000 do s = tostring(i) .. "," .. tostring(i * 2) .. ";"; n = n + 1; i = i + 1 end
  return s
end
