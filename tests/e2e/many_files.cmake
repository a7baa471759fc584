# Writes COUNT files of about 4 KB in folders of 100 below FOLDER, then FOLDER/stamp: an
# application whose unpack takes its time under Wine, as many small files do on any system.
foreach(i RANGE 1 ${COUNT})
  math(EXPR folder "${i} / 100")
  string(RANDOM LENGTH 4096 text)
  file(WRITE "${FOLDER}/d${folder}/f${i}.txt" "${text}")
endforeach()
file(WRITE "${FOLDER}/stamp" "${COUNT}\n")
