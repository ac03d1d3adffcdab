# Writes the emblem's MVG drawing as SVG, for the scalable icon. Handles the subset the emblem
# uses: gradients, graphic contexts, fill, stroke, line caps and joins, circles and paths.
# ImageMagick starts each gradient at its shape's top; the shape's bounding box is the nearest
# SVG form of that. -v ground=COLOUR puts the drawing on a square of that colour.
function unquote(s) { gsub(/^'|'$/, "", s); return s }
function attr(name, value) { return value == "" ? "" : sprintf(" %s=\"%s\"", name, value) }
function style() {
  return attr("fill", fill[depth]) attr("stroke", stroke[depth]) \
         attr("stroke-width", width[depth]) attr("stroke-linejoin", join) \
         attr("stroke-linecap", cap)
}
BEGIN {
  depth = 0
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\" viewBox=\"0 0 512 512\">"
  if (ground != "") printf "<rect width=\"512\" height=\"512\" fill=\"%s\"/>\n", ground
}
/^#/ || NF == 0 { next }
$1 == "push" && $2 == "defs" { print "<defs>"; next }
$1 == "pop" && $2 == "defs" { print "</defs>"; next }
$1 == "push" && $2 == "gradient" {
  printf "<linearGradient id=\"%s\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n", unquote($3)
  next
}
$1 == "stop-color" { printf "<stop offset=\"%s\" stop-color=\"%s\"/>\n", $3, unquote($2); next }
$1 == "pop" && $2 == "gradient" { print "</linearGradient>"; next }
$1 == "push" && $2 == "graphic-context" {
  fill[depth + 1] = fill[depth]; stroke[depth + 1] = stroke[depth]; width[depth + 1] = width[depth]
  depth++
  next
}
$1 == "pop" && $2 == "graphic-context" { depth--; next }
$1 == "fill" { fill[depth] = unquote($2); next }
$1 == "stroke" { stroke[depth] = unquote($2); next }
$1 == "stroke-width" { width[depth] = $2; next }
$1 == "stroke-linejoin" { join = $2; next }
$1 == "stroke-linecap" { cap = $2; next }
$1 == "circle" {
  split($2, c, ","); split($3, p, ",")
  r = sqrt((p[1] - c[1]) ^ 2 + (p[2] - c[2]) ^ 2)
  printf "<circle cx=\"%s\" cy=\"%s\" r=\"%g\"%s/>\n", c[1], c[2], r, style()
  next
}
$1 == "path" {
  d = $0; sub(/^path[ \t]+/, "", d)
  printf "<path d=\"%s\"%s/>\n", unquote(d), style()
  next
}
{ printf "mvg-to-svg: line %d: cannot draw \"%s\"\n", NR, $0 > "/dev/stderr"; failed = 1; exit 1 }
END {
  if (failed) exit 1
  print "</svg>"
}
