function run()
  local v, m, i, s = {}, {}, 0, 0
  while i < 100000 do v[#v + 1] = i; m[i % 5000] = i; i = i + 1 end
  for _, x in ipairs(v) do s = s + x % 3 end
  for k, _ in pairs(m) do s = s + k end
  i = 0
  while i < 5000 do s = s + m[i] % 2; i = i + 1 end
  return s
end
