// The board's rules as the game has them: the slide with its paths and points, the end
// test, and new games' tiles.
export const SIZE = 4;

// Cell `step` of line `line` for a slide in `direction`, step 0 being the front cell.
function lineCell(direction, line, step) {
  switch (direction) {
    case "up": return [step, line];
    case "right": return [line, SIZE - 1 - step];
    case "down": return [SIZE - 1 - step, line];
    default: return [line, step];
  }
}

export function copyBoard(board) { return board.map((row) => row.slice()); }

export function sameBoard(a, b) {
  for (let r = 0; r < SIZE; r++) for (let c = 0; c < SIZE; c++) if (a[r][c] !== b[r][c]) return false;
  return true;
}

// The slide of `board` towards `direction`: the board after, the points, whether anything
// moved, and each tile's path {from, to, value, merged}.
export function slide(board, direction) {
  const after = copyBoard(board);
  const paths = [];
  for (let r = 0; r < SIZE; r++)
    for (let c = 0; c < SIZE; c++)
      if (board[r][c] !== 0) paths.push({ from: [r, c], to: [r, c], value: board[r][c], merged: false });
  const pathAt = (cell) => paths.find((p) => p.from[0] === cell[0] && p.from[1] === cell[1]);
  let points = 0;
  let moved = false;
  for (let line = 0; line < SIZE; line++) {
    let combined = -1; // step of the cell that took this line's latest merge
    for (let step = 1; step < SIZE; step++) {
      const start = lineCell(direction, line, step);
      if (after[start[0]][start[1]] === 0) continue;
      const path = pathAt(start);
      let at = step;
      while (at > 0) {
        const [nr, nc] = lineCell(direction, line, at - 1);
        if (after[nr][nc] !== 0) break;
        const [cr, cc] = lineCell(direction, line, at);
        after[nr][nc] = after[cr][cc];
        after[cr][cc] = 0;
        at--;
        moved = true;
      }
      path.to = lineCell(direction, line, at);
      if (at > 0) {
        const next = lineCell(direction, line, at - 1);
        if (after[next[0]][next[1]] === after[path.to[0]][path.to[1]] && combined !== at - 1) {
          after[next[0]][next[1]] *= 2;
          points += after[next[0]][next[1]];
          after[path.to[0]][path.to[1]] = 0;
          combined = at - 1;
          moved = true;
          path.to = next;
          path.merged = true;
          for (const other of paths)
            if (other !== path && other.to[0] === next[0] && other.to[1] === next[1]) other.merged = true;
        }
      }
    }
  }
  return { after, points, moved, paths, direction };
}

export const DIRECTIONS = ["up", "down", "left", "right"];

export function noValidMoves(board) {
  for (let r = 0; r < SIZE; r++) {
    for (let c = 0; c < SIZE; c++) if (board[r][c] === 0) return false;
    for (let c = 0; c < SIZE; c++) {
      if (c < SIZE - 1 && board[r][c] === board[r][c + 1]) return false;
      if (r < SIZE - 1 && board[r][c] === board[r + 1][c]) return false;
    }
  }
  return true;
}

// A tile of 2 (nine times in ten) or 4 on a random empty cell.
export function addRandomTile(board) {
  const empty = [];
  for (let r = 0; r < SIZE; r++) for (let c = 0; c < SIZE; c++) if (board[r][c] === 0) empty.push([r, c]);
  if (empty.length === 0) return;
  const [r, c] = empty[Math.floor(Math.random() * empty.length)];
  board[r][c] = Math.random() < 0.9 ? 2 : 4;
}

export function emptyBoard() { return Array.from({ length: SIZE }, () => new Array(SIZE).fill(0)); }

// The slide that explains the change from `before` to `after`, when exactly one does.
export function explainingSlide(before, after) {
  const found = DIRECTIONS.map((d) => slide(before, d)).filter((s) => s.moved && sameBoard(s.after, after));
  return found.length === 1 ? found[0] : null;
}
