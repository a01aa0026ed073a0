function run()
  local v, i, s = "abc", 0, 0
  while i < 500000 do s = s + v:len() + v:byte(2); i = i + 1 end
  return s
end
