# Reads `perf script` output (samples with call chains) and prints where the
# samples went: in the kernel by the system call that led there (named by
# the libc function that made it), on the user side by object.
#   perf script -i perf.data --comm pavok-interface | awk -f scripts/perf_calls.awk
BEGIN { RS = "" }
{
  n = split($0, line, "\n")
  split(line[2], leaf, " ")
  if (line[2] ~ /kernel\.kallsyms/) {
    side = "kernel"
    where = "kernel, no system call"
    if ($0 ~ /asm_exc_page_fault/) where = "kernel, page faults"
    else if ($0 ~ /entry_SYSCALL_64/)
      for (i = 3; i <= n; i++) {
        if (line[i] ~ /kernel\.kallsyms/) continue
        split(line[i], frame, " ")
        call = frame[2]
        sub(/\+0x[0-9a-f]+$/, "", call); sub(/^__GI_/, "", call); sub(/^_+/, "", call)
        sub(/^libc_/, "", call); sub(/_nocancel.*$/, "", call)
        where = "system call " call
        break
      }
  } else {
    side = "user side"
    where = leaf[length(leaf)]
    gsub(/[()]/, "", where); sub(".*/", "", where)
    where = "user, " where
  }
  sides[side]++; share[where]++; all++
}
END {
  if (!all) { print "no samples"; exit }
  for (s in sides) printf "%7.2f%%  %s, all of it\n", 100 * sides[s] / all, s
  print ""
  for (w in share) printf "%7.2f%%  %s\n", 100 * share[w] / all, w | "sort -rn | head -20"
}
