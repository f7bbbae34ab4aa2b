// Orders what the page learned from the back end. A counter, not the time: two things learned
// within the same timer tick must still compare as earlier and later.
let last = 0;

/** A number larger than every one answered before. */
export function stamp(): number {
  return ++last;
}
