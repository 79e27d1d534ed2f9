// The web client: a player of a room over a WebSocket to the host that served this page.
// Each message is the JSON body a packet carries; the host checks and relays it as it
// does a desktop client's.
import { SIZE, slide, noValidMoves, addRandomTile, emptyBoard, copyBoard, sameBoard, explainingSlide } from "./rules.js";

// The game's own texts (game/base/screen_texts.h).
const T = {
  player1Prompt: "玩家1: 使用方向键/WASD移动方块",
  player2Prompt: "玩家2: 点击格子放置数字",
  player2Selected: "玩家2: 已选择位置, 按2/4放置数字",
  scorePrefix: "分数: ",
  seatEmpty: "未选择",
  takeSeat: "选择",
  leaveSeat: "取消选择",
  seatTaken: "已被选择",
  seatTakenNotice: "该位置已被其他玩家选择！",
  needTwo: "需要满2人才能开始游戏",
  joining: "正在连接…",
  joinFailed: "连接失败：",
  noReply: "连接失败：无响应",
  nameTaken: "昵称已被使用",
  lostLink: "与房主的连接已断开",
  nicknamePrefix: "玩家_",
};

// Tile colours (game/paint/palette.cpp): fill, and digits dark on 2 and 4 only.
const TILE_COLORS = {
  0: "rgb(205, 193, 180)", 2: "rgb(238, 228, 218)", 4: "rgb(237, 224, 200)", 8: "rgb(242, 177, 121)",
  16: "rgb(245, 149, 99)", 32: "rgb(246, 124, 95)", 64: "rgb(246, 94, 59)", 128: "rgb(237, 207, 114)",
  256: "rgb(237, 204, 97)", 512: "rgb(237, 200, 80)", 1024: "rgb(237, 197, 63)", 2048: "rgb(237, 194, 46)",
  4096: "rgb(209, 194, 107)", 8192: "rgb(209, 174, 120)", 16384: "rgb(189, 178, 232)",
  32768: "rgb(129, 188, 246)", 65536: "rgb(97, 188, 246)",
};
const DARK_TEXT = "rgb(119, 110, 101)";
const LIGHT_TEXT = "rgb(249, 246, 242)";

const SCREEN = { playing: 1, gameOver: 2, room: 4 };
const GLIDE_MS = 100;
const POP_MS = 110;
const POP = [{ transform: "scale(1)" }, { transform: "scale(1.12)" }, { transform: "scale(1)" }];
const GROW = [{ transform: "scale(0.2)" }, { transform: "scale(1)" }];
const RETRY_MS = [500, 1000, 2000, 3000, 5000];
const NICKNAME_KEY = "tilora.nickname";

const $ = (id) => document.getElementById(id);
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

// What this page knows of the room: the host's last state, and this player's own changes.
const game = {
  players: { 0: [], 1: null, 2: null },
  screen: SCREEN.room,
  score: 0,
  turn: 1,
  message: "",
  selected: null,
  board: emptyBoard(),
  mode: "dual",
};
const link = { socket: null, stale: [], name: "", room: "", wanted: false, attempt: 0, timer: 0, joined: false };
let shownBoard = null; // the board as the picture last showed it

// ---- the wire ----

function mid() {
  const now = Date.now();
  const hex = Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("");
  return `${Math.floor(now / 1000)}.${String((now % 1000) * 1000).padStart(6, "0")}_${hex}`;
}

function send(type, payload) {
  if (!link.socket || link.socket.readyState !== WebSocket.OPEN) return false;
  link.socket.send(JSON.stringify({ mid: mid(), type, seq: 0, ack: 0, payload }));
  return true;
}

function state() {
  return {
    state: game.screen,
    players: game.players,
    score: game.score,
    turn: game.turn,
    message: game.message,
    selected_cell: game.selected,
    board: game.board,
    mode: game.mode,
  };
}

function publish() {
  send("content", state());
  render();
}

function connect() {
  clearTimeout(link.timer);
  if (link.socket) return;
  const socket = new WebSocket(`ws://${location.host}/`);
  link.socket = socket;
  socket.onopen = () => {
    link.attempt = 0;
    link.awaitingReply = true;
    send("connect", { id: link.name, room: link.room });
  };
  socket.onmessage = (event) => {
    let data;
    try {
      data = JSON.parse(event.data);
    } catch {
      return;
    }
    if (data && typeof data === "object") receive(data);
  };
  socket.onclose = () => {
    if (link.socket !== socket) return;
    link.socket = null;
    if (!link.wanted) return;
    if (!link.joined) {
      // Closed before any join reply: the host refused this join without saying why.
      disconnect();
      showJoin(T.noReply);
      return;
    }
    // A blip: join again under the same name, as the desktop client does.
    note(T.lostLink);
    const wait = RETRY_MS[Math.min(link.attempt, RETRY_MS.length - 1)];
    link.attempt++;
    link.timer = setTimeout(connect, wait);
  };
}

function disconnect() {
  link.wanted = false;
  link.joined = false;
  clearTimeout(link.timer);
  const socket = link.socket;
  link.socket = null;
  if (socket) socket.close(1000);
  for (const stale of link.stale.splice(0)) stale.close();
}

function receive(data) {
  const payload = data.payload && typeof data.payload === "object" ? data.payload : {};
  switch (data.type) {
    case "connect":
      if (link.awaitingReply) {
        // Joined, or joined again: a page that was playing keeps its picture until the
        // host's next state.
        link.awaitingReply = false;
        for (const stale of link.stale.splice(0)) stale.close();
        if (!link.joined) game.screen = SCREEN.room;
        link.joined = true;
        note("");
      }
      if (payload.players) game.players = payload.players;
      break;
    case "exit":
      if (payload.players) game.players = payload.players;
      break;
    case "content":
      applyState(payload);
      break;
    case "kill": {
      const reason = typeof payload.reason === "string" ? payload.reason : "";
      disconnect();
      showJoin(reason === "host_exit" ? T.lostLink : reason === T.nameTaken ? reason : T.joinFailed + reason);
      return;
    }
    default:
      return;
  }
  render();
}

// A state from the host, checked by the host before it was sent; members it lacks stay.
function applyState(s) {
  if (Number.isInteger(s.state)) game.screen = s.state;
  if (s.players && typeof s.players === "object") game.players = s.players;
  if (Number.isInteger(s.score)) game.score = s.score;
  if (s.turn === 1 || s.turn === 2) game.turn = s.turn;
  if (typeof s.message === "string") game.message = s.message;
  game.selected = Array.isArray(s.selected_cell) && s.selected_cell.length === 2 ? s.selected_cell : null;
  if (Array.isArray(s.board) && s.board.length === SIZE) game.board = s.board.map((row) => row.slice());
  if (s.mode === "single" || s.mode === "dual") game.mode = s.mode;
}

// ---- the rules on this player's turn ----

function holds(seat) { return game.players[seat] === link.name; }
function named(seat) { return typeof game.players[seat] === "string" && game.players[seat] !== ""; }
function playing() { return game.screen === SCREEN.playing; }

function reset() {
  game.board = emptyBoard();
  addRandomTile(game.board);
  addRandomTile(game.board);
  game.score = 0;
  game.turn = 1;
  game.selected = null;
  game.message = game.mode === "dual" ? T.player1Prompt : "";
}

function move(direction) {
  if (!playing() || game.turn !== 1 || !holds("1")) return;
  const s = slide(game.board, direction);
  game.board = s.after;
  game.score += s.points;
  let changed = false;
  if (s.moved) {
    game.turn = 2;
    game.message = T.player2Prompt;
    game.selected = null;
    changed = true;
  }
  if (noValidMoves(game.board)) {
    game.screen = SCREEN.gameOver;
    changed = true;
  }
  if (changed) publish();
}

function selectCell(r, c) {
  if (!playing() || game.turn !== 2 || game.mode !== "dual" || !holds("2")) return;
  if (game.board[r][c] !== 0) return;
  game.selected = [r, c];
  game.message = T.player2Selected;
  publish();
}

function place(value) {
  if (!playing() || game.turn !== 2 || !holds("2") || !game.selected) return;
  const [r, c] = game.selected;
  if (game.board[r][c] !== 0) return;
  game.board = copyBoard(game.board);
  game.board[r][c] = value;
  game.turn = 1;
  game.message = T.player1Prompt;
  game.selected = null;
  if (noValidMoves(game.board)) game.screen = SCREEN.gameOver;
  publish();
}

function takeSeat(n) {
  const seat = String(n);
  const other = n === 1 ? "2" : "1";
  const players = { ...game.players };
  if (holds(seat)) {
    players[seat] = null;
  } else if (players[seat] !== null && players[seat] !== undefined) {
    flash($("room-notice"), T.seatTakenNotice);
    return;
  } else {
    players[seat] = link.name;
    if (players[other] === link.name) players[other] = null;
  }
  game.players = players;
  publish();
}

function startGame() {
  if (!(named("1") && named("2"))) {
    flash($("room-notice"), T.needTwo);
    return;
  }
  game.mode = "dual";
  reset();
  game.screen = SCREEN.playing;
  publish();
}

function restart() {
  reset();
  game.screen = SCREEN.playing;
  publish();
}

function backToRoom() {
  game.screen = SCREEN.room;
  publish();
}

function leave() {
  send("exit", {});
  disconnect();
  showJoin("");
}

// ---- the picture ----

function note(text) {
  for (const id of ["join-notice", "room-notice", "play-notice"]) $(id).textContent = text;
}

function flash(element, text) {
  element.textContent = text;
  clearTimeout(element.flashTimer);
  element.flashTimer = setTimeout(() => { element.textContent = ""; }, 2000);
}

function showJoin(notice) {
  $("join").hidden = false;
  $("room").hidden = true;
  $("play").hidden = true;
  $("join-notice").textContent = notice;
}

function paintCell(cell, value) {
  cell.textContent = value ? String(value) : "";
  cell.style.background = TILE_COLORS[value] || TILE_COLORS[0];
  cell.style.color = value === 2 || value === 4 ? DARK_TEXT : LIGHT_TEXT;
  const digits = value ? String(value).length : 0;
  cell.classList.toggle("small", digits === 3 || digits === 4);
  cell.classList.toggle("tiny", digits >= 5);
}

function render() {
  if (!link.wanted) return;
  $("join").hidden = true;
  const inRoom = !(game.screen === SCREEN.playing || game.screen === SCREEN.gameOver);
  $("room").hidden = !inRoom;
  $("play").hidden = inRoom;
  if (inRoom) renderRoom();
  else renderPlay();
}

function renderRoom() {
  const roster = $("roster");
  roster.replaceChildren(...(Array.isArray(game.players[0]) ? game.players[0] : []).map((name) => {
    const item = document.createElement("li");
    item.textContent = name;
    return item;
  }));
  for (const n of [1, 2]) {
    const seat = String(n);
    const holder = game.players[seat];
    $(`seat${n}-holder`).textContent = typeof holder === "string" ? holder : T.seatEmpty;
    $(`seat${n}`).textContent = holds(seat) ? T.leaveSeat : holder === null || holder === undefined ? T.takeSeat : T.seatTaken;
  }
}

function renderPlay() {
  $("score").textContent = T.scorePrefix + game.score;
  $("prompt").textContent = game.message;
  $("veil").hidden = game.screen !== SCREEN.gameOver;
  $("place").hidden = !(playing() && game.turn === 2 && holds("2") && game.selected);
  const cells = $("board").children;
  const before = shownBoard;
  shownBoard = copyBoard(game.board);
  for (let r = 0; r < SIZE; r++)
    for (let c = 0; c < SIZE; c++) {
      const cell = cells[r * SIZE + c];
      paintCell(cell, game.board[r][c]);
      cell.classList.toggle("selected", !!game.selected && game.selected[0] === r && game.selected[1] === c);
    }
  $("board").dataset.board = JSON.stringify(game.board);
  if (before && !sameBoard(before, game.board)) animate(before, game.board);
}

// A slide glides and its merges pop; a single new tile grows in. Anything else just shows.
// The glide and the pop take 210 ms together, within a frame or two of the desktop's; a
// newer picture cancels what is still moving, and reduced motion shows the picture at once.
let motion = 0;
function animate(before, after) {
  const moving = $("moving");
  const cells = $("board").children;
  const current = ++motion;
  for (const animation of moving.getAnimations({ subtree: true })) animation.cancel();
  moving.replaceChildren();
  for (const cell of cells) cell.style.visibility = "";
  if (reducedMotion.matches) return;
  const explained = explainingSlide(before, after);
  if (explained) {
    const first = cells[0].getBoundingClientRect();
    const place = (cell) => {
      const target = cells[cell[0] * SIZE + cell[1]].getBoundingClientRect();
      const x = target.left - first.left + cells[0].offsetLeft;
      const y = target.top - first.top + cells[0].offsetTop;
      return `translate(${x}px, ${y}px)`;
    };
    const size = `${cells[0].offsetWidth}px`;
    const glides = explained.paths.map((p) => {
      cells[p.to[0] * SIZE + p.to[1]].style.visibility = "hidden";
      const tile = document.createElement("div");
      tile.className = "cell";
      tile.style.width = tile.style.height = size;
      paintCell(tile, p.value);
      moving.append(tile);
      return tile.animate([{ transform: place(p.from) }, { transform: place(p.to) }],
        { duration: GLIDE_MS, easing: "ease-out", fill: "forwards" }).finished;
    });
    // The pops start with the glides, delayed to their end, so that both keep one clock.
    for (const p of explained.paths)
      if (p.merged)
        cells[p.to[0] * SIZE + p.to[1]].animate(POP, { duration: POP_MS, delay: GLIDE_MS, easing: "ease-out" });
    Promise.all(glides).then(() => {
      if (current !== motion) return;
      moving.replaceChildren();
      for (const cell of cells) cell.style.visibility = "";
    }, () => {});
    return;
  }
  const added = [];
  for (let r = 0; r < SIZE; r++)
    for (let c = 0; c < SIZE; c++) if (before[r][c] !== after[r][c]) added.push([r, c, before[r][c] === 0]);
  if (added.length === 1 && added[0][2])
    cells[added[0][0] * SIZE + added[0][1]].animate(GROW, { duration: POP_MS, easing: "ease-out" });
}

// ---- input ----

function setUp() {
  const board = $("board");
  for (let i = 0; i < SIZE * SIZE; i++) {
    const cell = document.createElement("div");
    cell.className = "cell";
    cell.dataset.row = String(Math.floor(i / SIZE));
    cell.dataset.col = String(i % SIZE);
    board.append(cell);
  }
  board.addEventListener("click", (event) => {
    const cell = event.target.closest(".cell");
    if (cell) selectCell(Number(cell.dataset.row), Number(cell.dataset.col));
  });

  // A swipe anywhere on the play screen slides.
  let start = null;
  const play = $("play");
  play.addEventListener("touchstart", (event) => {
    const t = event.changedTouches[0];
    start = { x: t.clientX, y: t.clientY };
  }, { passive: true });
  play.addEventListener("touchmove", (event) => { if (start && holds("1")) event.preventDefault(); }, { passive: false });
  play.addEventListener("touchend", (event) => {
    if (!start) return;
    const t = event.changedTouches[0];
    const dx = t.clientX - start.x;
    const dy = t.clientY - start.y;
    start = null;
    if (Math.max(Math.abs(dx), Math.abs(dy)) < 30) return;
    move(Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? "right" : "left") : dy > 0 ? "down" : "up");
  });

  const KEYS = {
    ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right",
    w: "up", s: "down", a: "left", d: "right", W: "up", S: "down", A: "left", D: "right",
  };
  document.addEventListener("keydown", (event) => {
    if ($("play").hidden || event.target instanceof HTMLInputElement) return;
    if (KEYS[event.key]) {
      event.preventDefault();
      move(KEYS[event.key]);
    } else if (event.key === "2" || event.key === "4") {
      place(Number(event.key));
    }
  });

  $("place2").addEventListener("click", () => place(2));
  $("place4").addEventListener("click", () => place(4));
  $("seat1").addEventListener("click", () => takeSeat(1));
  $("seat2").addEventListener("click", () => takeSeat(2));
  $("start").addEventListener("click", startGame);
  $("leave").addEventListener("click", leave);
  $("restart").addEventListener("click", restart);
  $("menu").addEventListener("click", backToRoom);

  const nickname = $("nickname");
  try {
    nickname.value = localStorage.getItem(NICKNAME_KEY) || "";
  } catch {
    // Storage may be off; the box then starts empty.
  }
  $("join-form").addEventListener("submit", (event) => {
    event.preventDefault();
    let name = nickname.value.trim();
    if (!name) name = T.nicknamePrefix + (1000 + Math.floor(Math.random() * 9000));
    nickname.value = name;
    try {
      localStorage.setItem(NICKNAME_KEY, name);
    } catch {
      // Not kept, but the game goes on.
    }
    link.name = name;
    link.room = String(Math.floor(Date.now() / 1000));
    link.wanted = true;
    link.joined = false;
    link.attempt = 0;
    shownBoard = null;
    $("join-notice").textContent = T.joining;
    connect();
  });

  // A phone that wakes, or a page brought back, joins again at once.
  // After a long sleep the old connection may be dead without the page knowing: the name
  // is taken up again on a new one, and the old one is closed only once the host has
  // answered the new join, since a close the host reads first is the page leaving.
  let hiddenAt = 0;
  const wake = () => {
    if (!link.wanted) return;
    if (link.socket && hiddenAt && Date.now() - hiddenAt > 10000) {
      const stale = link.socket;
      link.socket = null;
      stale.onclose = stale.onmessage = null;
      link.stale.push(stale);
    }
    hiddenAt = 0;
    if (!link.socket) connect();
  };
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") wake();
    else hiddenAt = Date.now();
  });
  window.addEventListener("pageshow", wake);
  window.addEventListener("online", wake);
}

setUp();
window.tilora = { game, link };
