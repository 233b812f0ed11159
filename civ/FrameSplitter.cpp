#include "FrameSplitter.h"

#include "Codes.h"

#include <cstring>
#include <utility>

namespace civ {

namespace {
constexpr std::size_t jammerLength = 3;  // FC FC FC
}

void FrameSplitter::feed(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // The common case, a frame's body, without the state machine: every byte up to the
        // next that may end it (FC and above), in one copy.
        if (state == State::Body && pendingJammers == 0) {
            const std::size_t most = size - i < maxBody - bodySize ? size - i : maxBody - bodySize;
            std::size_t run = 0;
            while (run < most && bytes[i + run] < jammer) ++run;
            // A short run is copied at a fixed size, which needs no call: what lands past the
            // body's end is within both buffers and overwritten or never read.
            if (run <= 16 && most >= 16) {
                std::memcpy(body + bodySize, bytes + i, 16);
            } else {
                std::memcpy(body + bodySize, bytes + i, run);
            }
            bodySize += run;
            i += run;
            if (i == size) break;
            if (bytes[i] == endOfMessage) {  // its end, as step would take it
                endBody(FrameEnd::Complete);
                state = State::Outside;
                ++i;
                continue;
            }
        }
        // A preamble after what came before: the frame it starts is read on as a body.
        if (state == State::Outside && bytes[i] == preamble && pieceLimit == 0) {
            if (heldSize > 0) releaseHeld(false);  // the jammer did not follow it
            if (noiseCount > 0) flushNoise();
            std::size_t count = 1;
            while (i + count < size && bytes[i + count] == preamble) ++count;
            i += count;
            state = State::Preamble;
            preambleCount = count;
            if (i < size && bytes[i] < jammer) {
                state = State::Body;
                bodySize = 0;
                pendingJammers = 0;
            }
            continue;
        }
        step(bytes[i++]);
    }
}

void FrameSplitter::settle() {
    if (state == State::Jam) {
        flushJam();
        state = State::Outside;
    }
    if (state == State::Outside) releaseHeld(false);
    flushNoise();
}

void FrameSplitter::finish() {
    switch (state) {
        case State::Preamble:
            for (std::size_t i = 0; i < preambleCount; ++i) addNoise(NoiseKind::CutOff, preamble);
            break;
        case State::Body:
            for (; pendingJammers > 0; --pendingJammers) body[bodySize++] = jammer;
            endBody(FrameEnd::EndOfInput);
            break;
        case State::Jam: flushJam(); break;
        case State::Outside: break;
    }
    releaseHeld(false);
    flushNoise();
    state = State::Outside;
}

void FrameSplitter::step(std::uint8_t byte) {
    switch (state) {
        case State::Outside:
            if (byte != jammer) releaseHeld(false);  // the jammer did not follow it
            if (byte == preamble) {
                flushNoise();
                state = State::Preamble;
                preambleCount = 1;
            } else if (byte == jammer) {
                state = State::Jam;
                jamCount = 1;
            } else {
                addNoise(NoiseKind::Stray, byte);
            }
            return;

        case State::Jam:
            if (byte == jammer) {
                growJam();  // the whole run is one jam, however long
                return;
            }
            flushJam();
            state = State::Outside;
            step(byte);
            return;

        case State::Preamble:
            if (byte == preamble) {
                ++preambleCount;  // a wake-up run can be endless: only counted
                if (pieceLimit > 0 && preambleCount > piecesTold + pieceLimit) tellPiece(Run::Preamble);
                return;
            }
            if (byte == endOfMessage || byte == jammer) {  // nothing between preamble and end
                for (std::size_t i = 0; i < preambleCount; ++i) addNoise(NoiseKind::CutOff, preamble);
                state = State::Outside;
                if (byte == endOfMessage) {
                    addNoise(NoiseKind::CutOff, byte);
                } else {
                    step(byte);
                }
                return;
            }
            state = State::Body;
            bodySize = 0;
            pendingJammers = 0;
            body[bodySize++] = byte;
            return;

        case State::Body:
            if (byte == jammer) {
                if (bodySize + pendingJammers == maxBody) {
                    becomeNoise(byte);
                } else if (++pendingJammers == jammerLength) {
                    endBody(FrameEnd::Collision);
                    pendingJammers = 0;
                    jamCount = jammerLength;
                    state = State::Jam;  // the rest of the run belongs to this jam
                }
                return;
            }
            // A jammer byte or two followed by something else were data after all.
            for (; pendingJammers > 0; --pendingJammers) body[bodySize++] = jammer;
            if (byte == endOfMessage) {
                endBody(FrameEnd::Complete);
                state = State::Outside;
            } else if (byte == preamble) {
                endBody(FrameEnd::NextPreamble);
                state = State::Preamble;
                preambleCount = 1;
            } else if (bodySize == maxBody) {
                becomeNoise(byte);
            } else {
                body[bodySize++] = byte;
            }
            return;
    }
}

// A frame that never ended is noise, up to the next preamble.
void FrameSplitter::becomeNoise(std::uint8_t byte) {
    for (std::size_t i = 0; i < preambleCount; ++i) addNoise(NoiseKind::TooLong, preamble);
    for (std::size_t i = 0; i < bodySize; ++i) addNoise(NoiseKind::TooLong, body[i]);
    for (; pendingJammers > 0; --pendingJammers) addNoise(NoiseKind::TooLong, jammer);
    addNoise(NoiseKind::TooLong, byte);
    bodySize = 0;
    state = State::Outside;
}

void FrameSplitter::endBody(FrameEnd end) {
    const std::size_t ending = end == FrameEnd::Complete ? 1 : 0;
    if (bodySize < 3) {  // no room for both addresses and a command
        for (std::size_t i = 0; i < preambleCount; ++i) addNoise(NoiseKind::CutOff, preamble);
        for (std::size_t i = 0; i < bodySize; ++i) addNoise(NoiseKind::CutOff, body[i]);
        if (ending) addNoise(NoiseKind::CutOff, endOfMessage);
        flushNoise();
        bodySize = 0;
        return;
    }
    flushNoise();
    if (end == FrameEnd::Complete && holdFrames) {
        std::swap(body, held);
        heldSize = bodySize;
        heldPreamble = preambleCount;
        bodySize = 0;
        return;
    }
    const Frame frame{body[0],      body[1],           body[2],
                      body + 3,     bodySize - 3,      preambleCount == 1,
                      end,          preambleCount + bodySize + ending};
    told();
    sink.frame(frame);
    bodySize = 0;
}

void FrameSplitter::addNoise(NoiseKind kind, std::uint8_t byte) {
    if (noiseCount == 0) noiseKind = kind;
    if (noiseCount < sampleLimit) noiseSample[noiseCount] = byte;
    ++noiseCount;
    // The preamble told in pieces may be the start of this noise: the count covers it.
    if (pieceLimit > 0 && noiseCount > piecesTold + pieceLimit) tellPiece(Run::Noise);
}

void FrameSplitter::flushNoise() {
    if (noiseCount == 0) return;
    const std::size_t sampled = noiseCount < sampleLimit ? noiseCount : sampleLimit;
    told();
    sink.noise(Noise{noiseKind, noiseCount, noiseSample, sampled});
    noiseCount = 0;
}

void FrameSplitter::flushJam() {
    if (jamCount >= jammerLength) {
        releaseHeld(true);
        flushNoise();
        told();
        sink.jam(jamCount);
    } else {
        releaseHeld(false);
        for (std::size_t i = 0; i < jamCount; ++i) addNoise(NoiseKind::Stray, jammer);
    }
    jamCount = 0;
}

void FrameSplitter::releaseHeld(bool garbled) {
    if (heldSize == 0) return;
    const Frame frame{held[0],       held[1],           held[2],
                      held + 3,      heldSize - 3,      heldPreamble == 1,
                      garbled ? FrameEnd::Garbled : FrameEnd::Complete,
                      heldPreamble + heldSize + 1};
    heldSize = 0;
    told();
    sink.frame(frame);
}

void FrameSplitter::growJam() {
    ++jamCount;
    if (pieceLimit == 0 || jamCount < jammerLength || jamCount <= pieceLimit) return;
    // A run this long is a jam whatever follows: what came before it can be told now, as the
    // end of the run would tell it.
    releaseHeld(true);
    flushNoise();
    if (jamCount > piecesTold + pieceLimit) tellPiece(Run::Jam);
}

void FrameSplitter::tellPiece(Run run) {
    piecesTold += pieceLimit;
    sink.piece(Piece{run, noiseKind, pieceLimit});
}

}  // namespace civ
