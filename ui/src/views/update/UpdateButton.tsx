export function UpdateButton() {
  return null;
}
