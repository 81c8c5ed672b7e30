-- Prints mpv's A/V sync at each picture it shows, with the counts of
-- pictures it dropped or showed late, so that the test can tell a busy
-- machine from a file out of sync.
mp.observe_property("avsync", "number", function(_, v)
  if v then
    print(string.format("avsync %.4f at %s late %d dropped %d", v,
      mp.get_property("time-pos") or "-", mp.get_property_number("vo-delayed-frame-count", 0),
      mp.get_property_number("frame-drop-count", 0)))
  end
end)
