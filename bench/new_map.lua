-- wrk: every request a map with one mark at a random place, as the tool asks
-- for it after a lookup, so that the kept answers hardly ever hold it (the
-- service keeps 256 of the 131,072 places a mark can land on).
local prefix = "/map/color=1/border=1lat=35.70000/lon=139.76700/mark="

function init(args)
  -- Each wrk thread starts its own random sequence, from the table's address.
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)"), 16) % 1000003)
end

function request()
  local lat = math.random(-899999, 899999) / 10000
  local lon = math.random(-1799999, 1799999) / 10000
  return wrk.format("GET", string.format("%s%.5f,%.5f/proj=rect/format=.gif", prefix, lat, lon))
end
