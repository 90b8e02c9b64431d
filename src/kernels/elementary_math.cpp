// Correctly rounded elementary functions.
//
// Each float function first evaluates in double precision with a relative
// error far below its stated bound and returns when both ends of the error
// interval round to the same float; otherwise it re-evaluates in
// double-double (relative error around 2^-100) and rounds that, deciding
// midpoint ties by the sign of the low part. powf also recognises results
// that are exact in binary (including exact float midpoints), which no
// approximation can round reliably. Apart from sqrt, no platform math
// function is used: their last bits differ between platforms.
//
// Argument reduction for sin/cos multiplies the argument by 2/pi in integer
// arithmetic, taking only the 256 bits of 2/pi that matter for its exponent,
// so the reduced argument is exact to about 2^-190 for every finite double.
//
// Tables were produced with MPFR at 2000 bits; every double-double entry is
// {hi, lo} with hi the nearest double and lo the nearest double to the rest.
#include "kernels/elementary_math.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/isa.h"
#include "kernels/elementary_math_fast.h"

namespace sheen {
namespace {

using fastmath::kFastBound;
using fastmath::kHalfPi1;
using fastmath::kHalfPi2;
using fastmath::kHalfPi3;
using fastmath::kModerateLimit;
using fastmath::kReductionThreshold;
using fastmath::kTwoOverPi;

struct DoubleDouble {
  double hi;
  double lo;
};

// 1/inverse is near the centre of mantissa bin k; the log term is
// -log(inverse), or -log(2*inverse) for the upper bins, which count one
// binary exponent higher so that results near 1 never cancel.
struct LogEntry {
  double inverse;
  double hi;
  double lo;
};

// Word j holds bits 64j+1 .. 64j+64 of the binary fraction of 2/pi.
constexpr uint64_t kTwoOverPiBits[24] = {
    0xa2f9836e4e441529ull,
    0xfc2757d1f534ddc0ull,
    0xdb6295993c439041ull,
    0xfe5163abdebbc561ull,
    0xb7246e3a424dd2e0ull,
    0x06492eea09d1921cull,
    0xfe1deb1cb129a73eull,
    0xe88235f52ebb4484ull,
    0xe99c7026b45f7e41ull,
    0x3991d639835339f4ull,
    0x9c845f8bbdf9283bull,
    0x1ff897ffde05980full,
    0xef2f118b5a0a6d1full,
    0x6d367ecf27cb09b7ull,
    0x4f463f669e5fea2dull,
    0x7527bac7ebe5f17bull,
    0x3d0739f78a5292eaull,
    0x6bfb5fb11f8d5d08ull,
    0x56033046fc7b6babull,
    0xf0cfbc209af4361dull,
    0xa9e391615ee61b08ull,
    0x6599855f14a06840ull,
    0x8dffd8804d732731ull,
    0x06061556ca73a8c9ull,
};

// atan(k/64).
constexpr DoubleDouble kAtanTable[65] = {
    {0x0p+0, 0x0p+0},
    {0x1.fff555bbb729bp-7, -0x1.220c39d4dff5p-61},
    {0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {0x1.7fb818430da2ap-5, -0x1.86ef8f794f105p-63},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.3f59f0e7c559dp-4, 0x1.ac4ce285df847p-58},
    {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.be39ebe6f07c3p-4, 0x1.f7b8f29a05987p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.1e1fafb043727p-3, -0x1.b485914dacf8cp-59},
    {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.5c9811e3ec26ap-3, -0x1.054ab2c010f3dp-58},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.9a6a8e96c8626p-3, 0x1.cf601e7b4348ep-59},
    {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.d77d5df205736p-3, 0x1.c648d1534597ep-57},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.09dc597d86362p-2, 0x1.62e47390cb865p-56},
    {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.278372057ef46p-2, -0x1.077cdd36dfc81p-56},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.44aa436c2af0ap-2, -0x1.5d5e43c55b3bap-56},
    {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.614840309cfe2p-2, -0x1.a725715711fp-56},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.7d5604b63b3f7p-2, 0x1.69c885c2b249ap-56},
    {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.98cd5454d6b18p-2, 0x1.9e6c988fd0a77p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.b3a911da65c6cp-2, 0x1.ae187b1ca504p-56},
    {0x1.c0db4c94ec9fp-2, -0x1.cc1ce70934c34p-56},
    {0x1.cde53432c1351p-2, -0x1.a2cfa4418f1adp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.e77eb7f175a34p-2, 0x1.0e53dc1bf3435p-56},
    {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.0039c73c1a40cp-1, -0x1.b32c949c9d593p-55},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.0c6145b5b43dap-1, 0x1.974fa13b5404fp-58},
    {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.1835a88be7c13p-1, 0x1.c621cec00c301p-55},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.23b71e2cc9e6ap-1, 0x1.c421c9f38224ep-57},
    {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.2ee628406cbcap-1, 0x1.c5d5e9ff0cf8dp-55},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.39c391cd4171ap-1, -0x1.2304331d8bf46p-55},
    {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644fp-56},
    {0x1.445065b795b56p-1, -0x1.f76d0163f79c8p-56},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.4e8de5bb6ec04p-1, 0x1.4a33dbeb3796cp-55},
    {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.587d81f732fbbp-1, -0x1.5e5c9d8c5a95p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.6220d115d7b8ep-1, -0x1.2b785350ee8c1p-57},
    {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.6b798920b3d99p-1, -0x1.a80386188c50ep-55},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.748978fba8e0fp-1, 0x1.7b2a6165884a1p-59},
    {0x1.78f6bbd5d315ep-1, 0x1.406a08980374p-55},
    {0x1.7d528289fa093p-1, 0x1.560821e2f3aa9p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.85d69576cc2c5p-1, 0x1.6b66e7fc8b8c3p-57},
    {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.8e17aa99cc05ep-1, -0x1.ec182ab042f61p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// 2^(j/64).
constexpr DoubleDouble kExp2Table[64] = {
    {0x1p+0, 0x0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

constexpr LogEntry kLogTable[64] = {
    {0x1p+0, -0x0p+0, 0x0p+0},
    {0x1.f4p-1, 0x1.8492528c8cabfp-6, -0x1.d192d0619fa67p-60},
    {0x1.ecp-1, 0x1.466aed42de3eap-5, -0x1.cdd6f7f4a137ep-59},
    {0x1.e6p-1, 0x1.aaef2d0fb10fcp-5, 0x1.a353bb42e0addp-61},
    {0x1.dep-1, 0x1.1973bd1465567p-4, -0x1.7558367a6acf6p-59},
    {0x1.d8p-1, 0x1.4d3115d207eacp-4, 0x1.769f42c7842ccp-58},
    {0x1.dp-1, 0x1.9335e5d594989p-4, -0x1.478a85704ccb7p-58},
    {0x1.cap-1, 0x1.c885801bc4b23p-4, 0x1.a38cb559a6706p-58},
    {0x1.c4p-1, 0x1.fe89139dbd566p-4, -0x1.ac9f4215f9393p-58},
    {0x1.bep-1, 0x1.1aa2b7e23f72ap-3, -0x1.c6ef1d9b2ef7ep-59},
    {0x1.b8p-1, 0x1.365fcb0159016p-3, 0x1.7d411a5b944adp-58},
    {0x1.b2p-1, 0x1.527e5e4a1b58dp-3, -0x1.71a9682395bfdp-61},
    {0x1.acp-1, 0x1.6f0128b756abcp-3, -0x1.8de59c21e166cp-57},
    {0x1.a6p-1, 0x1.8beafeb38fe8cp-3, 0x1.55aa8b6997a4p-58},
    {0x1.a2p-1, 0x1.9f6c407089664p-3, 0x1.35a19605e67efp-59},
    {0x1.9cp-1, 0x1.bd087383bd8adp-3, 0x1.dd355f6a516d7p-60},
    {0x1.98p-1, 0x1.d1037f2655e7bp-3, 0x1.60629242471a2p-57},
    {0x1.92p-1, 0x1.ef5ade4dcffe6p-3, -0x1.08ab2ddc708ap-58},
    {0x1.8ep-1, 0x1.01eae5626c691p-2, -0x1.18290bd2932e2p-59},
    {0x1.88p-1, 0x1.1178e8227e47cp-2, -0x1.0e63a5f01c691p-57},
    {0x1.84p-1, 0x1.1bf99635a6b95p-2, -0x1.12aeb84249223p-57},
    {0x1.8p-1, 0x1.269621134db92p-2, 0x1.e0efadd9db02bp-56},
    {0x1.7ap-1, 0x1.36b6776be1117p-2, -0x1.324f0e883858ep-58},
    {0x1.76p-1, 0x1.419b423d5e8c7p-2, 0x1.0dbb243827392p-57},
    {0x1.72p-1, 0x1.4c9e09e172c3cp-2, -0x1.123615b147a5dp-58},
    {0x1.6ep-1, 0x1.57bf753c8d1fbp-2, -0x1.0908d15f88b63p-57},
    {0x1.6ap-1, 0x1.630030b3aac49p-2, 0x1.dc18ce51fff99p-57},
    {0x1.66p-1, 0x1.6e60ee6af1972p-2, 0x1.657c222d868cdp-58},
    {0x1.62p-1, 0x1.79e26687cfb3ep-2, -0x1.c168817443f22p-56},
    {0x1.5ep-1, 0x1.85855776dcbfbp-2, -0x1.486666443b153p-56},
    {0x1.5ap-1, 0x1.914a8635bf68ap-2, -0x1.ad4bb98c1f2c5p-56},
    {0x1.58p-1, 0x1.973a3431356aep-2, -0x1.89d2816cf838fp-57},
    {0x1.54p-1, -0x1.22941fbcf7966p-2, 0x1.76f5eb09628afp-56},
    {0x1.5p-1, -0x1.1675cababa60ep-2, -0x1.ce63eab883717p-61},
    {0x1.4cp-1, -0x1.0a324e27390e3p-2, -0x1.7dcfde8061c03p-56},
    {0x1.4ap-1, -0x1.0402594b4d041p-2, 0x1.28ec217a5022dp-57},
    {0x1.46p-1, -0x1.ef0adcbdc5936p-3, -0x1.48637950dc20dp-57},
    {0x1.42p-1, -0x1.d5c216b4fbb91p-3, -0x1.6e443597e4d4p-57},
    {0x1.4p-1, -0x1.c8ff7c79a9a22p-3, 0x1.4f689f8434012p-57},
    {0x1.3cp-1, -0x1.af3c94e80bff3p-3, 0x1.398cff3641985p-58},
    {0x1.3ap-1, -0x1.a23bc1fe2b563p-3, -0x1.93711b07a998cp-59},
    {0x1.36p-1, -0x1.87fa06520c911p-3, 0x1.bf7fdbfa08d9ap-57},
    {0x1.34p-1, -0x1.7ab890210d909p-3, -0x1.be36b2d6a0608p-59},
    {0x1.3p-1, -0x1.5ff3070a793d4p-3, 0x1.bc60efafc6f6ep-58},
    {0x1.2ep-1, -0x1.526e5e3a1b438p-3, 0x1.746ff8a470d3ap-57},
    {0x1.2cp-1, -0x1.44d2b6ccb7d1ep-3, -0x1.9f4f6543e1f88p-57},
    {0x1.28p-1, -0x1.29552f81ff523p-3, -0x1.301771c407dbfp-57},
    {0x1.26p-1, -0x1.1b72ad52f67ap-3, -0x1.483023472cd74p-58},
    {0x1.24p-1, -0x1.0d77e7cd08e59p-3, -0x1.9a5dc5e9030acp-57},
    {0x1.2p-1, -0x1.e27076e2af2e6p-4, 0x1.61578001e0162p-60},
    {0x1.1ep-1, -0x1.c5e548f5bc743p-4, -0x1.5d617ef8161b1p-60},
    {0x1.1cp-1, -0x1.a926d3a4ad563p-4, -0x1.942f48aa70ea9p-58},
    {0x1.1ap-1, -0x1.8c345d6319b21p-4, 0x1.4a697ab3424a9p-61},
    {0x1.16p-1, -0x1.51b073f06183fp-4, -0x1.a49e39a1a8be4p-58},
    {0x1.14p-1, -0x1.341d7961bd1d1p-4, 0x1.b599f227becbbp-58},
    {0x1.12p-1, -0x1.16536eea37ae1p-4, 0x1.79da3e8c22cdap-60},
    {0x1.1p-1, -0x1.f0a30c01162a6p-5, -0x1.85f325c5bbacdp-59},
    {0x1.0ep-1, -0x1.b42dd711971bfp-5, 0x1.eb9759c130499p-60},
    {0x1.0cp-1, -0x1.77458f632dcfcp-5, -0x1.18d3ca87b9296p-59},
    {0x1.0ap-1, -0x1.39e87b9febd6p-5, 0x1.5bfa937f551bbp-59},
    {0x1.08p-1, -0x1.f829b0e7833p-6, -0x1.33e3f04f1ef23p-60},
    {0x1.06p-1, -0x1.7b91b07d5b11bp-6, 0x1.5b602ace3a51p-60},
    {0x1.04p-1, -0x1.fc0a8b0fc03e4p-7, 0x1.83092c59642a1p-62},
    {0x1p-1, -0x0p+0, 0x0p+0},
};

// kInverse[n-1] = 1/n.
constexpr DoubleDouble kInverse[40] = {
    {0x1p+0, 0x0p+0},
    {0x1p-1, 0x0p+0},
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},
    {0x1p-2, 0x0p+0},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},
    {0x1p-3, 0x0p+0},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {0x1.999999999999ap-4, -0x1.999999999999ap-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
    {0x1.5555555555555p-4, 0x1.5555555555555p-58},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {0x1.2492492492492p-4, 0x1.2492492492492p-58},
    {0x1.1111111111111p-4, 0x1.1111111111111p-60},
    {0x1p-4, 0x0p+0},
    {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
    {0x1.c71c71c71c71cp-5, 0x1.c71c71c71c71cp-59},
    {0x1.af286bca1af28p-5, 0x1.af286bca1af28p-59},
    {0x1.999999999999ap-5, -0x1.999999999999ap-59},
    {0x1.8618618618618p-5, 0x1.8618618618618p-59},
    {0x1.745d1745d1746p-5, -0x1.745d1745d1746p-60},
    {0x1.642c8590b2164p-5, 0x1.642c8590b2164p-60},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.47ae147ae147bp-5, -0x1.eb851eb851eb8p-61},
    {0x1.3b13b13b13b14p-5, -0x1.3b13b13b13b14p-59},
    {0x1.2f684bda12f68p-5, 0x1.2f684bda12f68p-59},
    {0x1.2492492492492p-5, 0x1.2492492492492p-59},
    {0x1.1a7b9611a7b96p-5, 0x1.1a7b9611a7b96p-61},
    {0x1.1111111111111p-5, 0x1.1111111111111p-61},
    {0x1.0842108421084p-5, 0x1.0842108421084p-60},
    {0x1p-5, 0x0p+0},
    {0x1.f07c1f07c1f08p-6, -0x1.f07c1f07c1f08p-61},
    {0x1.e1e1e1e1e1e1ep-6, 0x1.e1e1e1e1e1e1ep-62},
    {0x1.d41d41d41d41dp-6, 0x1.075075075075p-60},
    {0x1.c71c71c71c71cp-6, 0x1.c71c71c71c71cp-60},
    {0x1.bacf914c1badp-6, -0x1.bacf914c1badp-60},
    {0x1.af286bca1af28p-6, 0x1.af286bca1af28p-60},
    {0x1.a41a41a41a41ap-6, 0x1.069069069069p-60},
    {0x1.999999999999ap-6, -0x1.999999999999ap-60},
};

// kInverseFactorial[n-1] = 1/n!.
constexpr DoubleDouble kInverseFactorial[40] = {
    {0x1p+0, 0x0p+0},
    {0x1p-1, 0x0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6cp-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd1654p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
    {0x1.3932c5047d60ep-108, 0x1.832b7b530a627p-162},
    {0x1.434d2e783f5bcp-113, 0x1.0b87b91be9affp-167},
    {0x1.434d2e783f5bcp-118, 0x1.0b87b91be9affp-172},
    {0x1.3981254dd0d52p-123, -0x1.2b1f4c8015a2fp-177},
    {0x1.2710231c0fd7ap-128, 0x1.3f8a2b4af9d6bp-184},
    {0x1.0dc59c716d91fp-133, 0x1.419e3fad3f031p-188},
    {0x1.df983290c2ca9p-139, 0x1.5835c6895393bp-194},
    {0x1.9ec8d1c94e85bp-144, -0x1.670e9d4784ec6p-201},
    {0x1.5d4acb9c0c3abp-149, -0x1.6ec2c8f5b13b2p-205},
    {0x1.1e99449a4bacep-154, -0x1.fefbb89514b3cp-210},
    {0x1.ca8ed42a12ae3p-160, 0x1.a07244abad2abp-224},
};
constexpr DoubleDouble kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DoubleDouble kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DoubleDouble kInvLn2 = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};
constexpr DoubleDouble kLog10E = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};
constexpr DoubleDouble kLog10Two = {0x1.34413509f79ffp-2, -0x1.9dc1da994fd21p-59};

// Relative error bound of powf's double-precision path (the other functions'
// is kFastBound), with several bits of margin over its worst case.
constexpr double kFastPowBound = 0x1p-38;

// ---- bits -----------------------------------------------------------------

uint64_t BitsOf(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

uint32_t BitsOf(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double DoubleFromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

float FloatFromBits(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// 2^e for a normal exponent, -1022 <= e <= 1023.
double Pow2(int e) { return DoubleFromBits(static_cast<uint64_t>(e + 1023) << 52); }

double Abs(double x) { return DoubleFromBits(BitsOf(x) & ~(uint64_t{1} << 63)); }

bool IsFinite(float x) { return (BitsOf(x) & 0x7f800000u) != 0x7f800000u; }

bool SignBit(float x) { return (BitsOf(x) >> 31) != 0; }

float QuietNan() { return std::numeric_limits<float>::quiet_NaN(); }

// ---- double-double arithmetic (no fused multiply-add available) -----------

DoubleDouble FastTwoSum(double a, double b) {  // requires |a| >= |b| or a == 0
  double s = a + b;
  return {s, b - (s - a)};
}

DoubleDouble TwoSum(double a, double b) {
  double s = a + b;
  double bv = s - a;
  return {s, (a - (s - bv)) + (b - bv)};
}

void Split(double a, double& hi, double& lo) {
  double c = 134217729.0 * a;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

DoubleDouble TwoProd(double a, double b) {
  double p = a * b;
  double ah, al, bh, bl;
  Split(a, ah, al);
  Split(b, bh, bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DoubleDouble Neg(DoubleDouble a) { return {-a.hi, -a.lo}; }

DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = TwoSum(a.hi, b.hi);
  DoubleDouble t = TwoSum(a.lo, b.lo);
  s = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(s.hi, s.lo + t.lo);
}

DoubleDouble Add(DoubleDouble a, double b) {
  DoubleDouble s = TwoSum(a.hi, b);
  return FastTwoSum(s.hi, s.lo + a.lo);
}

DoubleDouble Mul(DoubleDouble a, DoubleDouble b) {
  DoubleDouble p = TwoProd(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble Mul(DoubleDouble a, double b) {
  DoubleDouble p = TwoProd(a.hi, b);
  return FastTwoSum(p.hi, p.lo + a.lo * b);
}

DoubleDouble Div(double a, double b) {
  double q = a / b;
  DoubleDouble p = TwoProd(q, b);
  double r = (a - p.hi) - p.lo;
  return FastTwoSum(q, r / b);
}

DoubleDouble Scale(DoubleDouble a, double powerOfTwo) { return {a.hi * powerOfTwo, a.lo * powerOfTwo}; }

// ---- rounding to float ----------------------------------------------------

float NextFloat(float f, bool up) {  // f finite
  uint32_t u = BitsOf(f);
  if ((u & 0x7fffffffu) == 0) return up ? 0x1p-149f : -0x1p-149f;
  bool negative = (u >> 31) != 0;
  return FloatFromBits(up != negative ? u + 1 : u - 1);
}

// Nearest float to hi + lo, ties to even. The conversion of hi alone is
// right unless hi lies exactly halfway between two floats; then lo decides.
float RoundToFloat(DoubleDouble v) {
  float f = static_cast<float>(v.hi);
  double d = f;
  if (d == v.hi || v.lo == 0) return f;
  constexpr double kOverflowMidpoint = 0x1.ffffffp127;
  if (!IsFinite(f)) {
    if (Abs(v.hi) == kOverflowMidpoint && (v.lo < 0) == (v.hi > 0)) {
      return v.hi > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return f;
  }
  float other = NextFloat(f, d < v.hi);
  double mid = 0.5 * (d + static_cast<double>(other));
  if (v.hi != mid) return f;
  float upper = f > other ? f : other;
  float lower = f > other ? other : f;
  return v.lo > 0 ? upper : lower;
}

// Rounds y when every value within y * (1 +- bound) rounds the same way.
bool RoundIfDecided(double y, double bound, float& out) {
  double e = Abs(y) * bound;
  float a = static_cast<float>(y - e);
  float b = static_cast<float>(y + e);
  if (a != b) return false;
  out = a;
  return true;
}

// ---- sin and cos ----------------------------------------------------------

struct Reduced {
  DoubleDouble r;  // |r| <= pi/4
  int quadrant;    // x = quadrant * pi/2 + r, modulo 2 pi
};

// 64 bits of 2/pi starting at fraction bit pos (1-based).
uint64_t TwoOverPiBits(int pos) {
  int j = (pos - 1) / 64;
  int off = (pos - 1) % 64;
  uint64_t w = kTwoOverPiBits[j] << off;
  if (off != 0) w |= kTwoOverPiBits[j + 1] >> (64 - off);
  return w;
}

// ax finite, ax >= kReductionThreshold.
Reduced ReduceHalfPi(double ax) {
  uint64_t bits = BitsOf(ax);
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int q = static_cast<int>(bits >> 52) - 1075;  // ax = m * 2^q
  // Bits of 2/pi above position q-2 only add multiples of 4 quadrants.
  int s = q - 2 > 0 ? q - 2 : 0;
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = TwoOverPiBits(s + 1 + 64 * i);
  // p = m * w, little-endian; ax * 2/pi = p * 2^-sh modulo 4.
  uint64_t p[5];
  uint64_t carry = 0;
  for (int i = 3; i >= 0; --i) {
    unsigned __int128 t = static_cast<unsigned __int128>(m) * w[i] + carry;
    p[3 - i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  p[4] = carry;
  int sh = 256 + s - q;
  auto extract = [&p](int b) {
    int j = b / 64;
    int off = b % 64;
    uint64_t v = p[j] >> off;
    if (off != 0 && j + 1 < 5) v |= p[j + 1] << (64 - off);
    return v;
  };
  int quadrant = static_cast<int>(extract(sh) & 3);
  uint64_t f1 = extract(sh - 64);
  uint64_t f2 = extract(sh - 128);
  uint64_t f3 = extract(sh - 192);
  bool negative = (f1 >> 63) != 0;
  if (negative) {  // fraction >= 1/2: take 1 - fraction towards the next quadrant
    f1 = ~f1;
    f2 = ~f2;
    f3 = ~f3;
    if (++f3 == 0 && ++f2 == 0) ++f1;
    quadrant = (quadrant + 1) & 3;
  }
  int shift = 0;
  for (int i = 0; i < 2 && f1 == 0; ++i) {
    f1 = f2;
    f2 = f3;
    f3 = 0;
    shift += 64;
  }
  if (f1 == 0) return {{0.0, 0.0}, quadrant};
  int lz = __builtin_clzll(f1);
  if (lz != 0) {
    f1 = (f1 << lz) | (f2 >> (64 - lz));
    f2 = (f2 << lz) | (f3 >> (64 - lz));
  }
  shift += lz;
  double hi = static_cast<double>(f1 >> 11) * Pow2(-53 - shift);
  double lo = static_cast<double>(((f1 & 0x7ff) << 42) | (f2 >> 22)) * Pow2(-106 - shift);
  DoubleDouble r = Mul(FastTwoSum(hi, lo), kHalfPi);
  return {negative ? Neg(r) : r, quadrant};
}

Reduced ReduceAbs(double ax) {
  if (ax < kReductionThreshold) return {{ax, 0.0}, 0};
  return ReduceHalfPi(ax);
}

// ax a float value, kReductionThreshold <= ax < kModerateLimit. ax - k*pi/2
// with an absolute error below 2^-127 + 2^-105 |r|: ax - k*kHalfPi1 is exact
// (Sterbenz: k pi/2 lies within pi/4 of ax), the next term is taken exactly
// with TwoSum and only the third is rounded. No float in this range lies
// within 2^-28 of a multiple of pi/2 (checked over all of them), so the
// relative error stays below 2^-98, far inside kFastBound. |r| may exceed
// pi/4 by a rounding of k, which the sin and cos series absorb.
Reduced ReduceModerate(double ax) {
  double k = static_cast<double>(static_cast<int>(ax * kTwoOverPi + 0.5));
  double t = ax - k * kHalfPi1;
  DoubleDouble s = TwoSum(t, -(k * kHalfPi2));
  double lo = s.lo - k * kHalfPi3;
  return {FastTwoSum(s.hi, lo), static_cast<int>(k) & 3};
}

// Coefficient of r^n in the Taylor series of sin (n odd) or cos (n even).
constexpr double TaylorSinCos(int n) {
  return ((n / 2) % 2 == 0 ? 1.0 : -1.0) * kInverseFactorial[n - 1].hi;
}
constexpr DoubleDouble TaylorSinCosDD(int n) {
  return (n / 2) % 2 == 0 ? kInverseFactorial[n - 1] : DoubleDouble{-kInverseFactorial[n - 1].hi, -kInverseFactorial[n - 1].lo};
}

// c[0] + c[1] y + ... + c[7] y^7 in Estrin's order: a shorter dependency
// chain than Horner's, with an evaluation error of the same few ulps.
double Estrin8(const std::array<double, 8>& c, double y) {
  double y2 = y * y;
  double y4 = y2 * y2;
  double low = (c[0] + c[1] * y) + y2 * (c[2] + c[3] * y);
  double high = (c[4] + c[5] * y) + y2 * (c[6] + c[7] * y);
  return low + y4 * high;
}

}  // namespace

namespace fastmath {
extern constexpr std::array<double, 8> kSinSeries = {
    TaylorSinCos(3), TaylorSinCos(5),  TaylorSinCos(7),  TaylorSinCos(9),
    TaylorSinCos(11), TaylorSinCos(13), TaylorSinCos(15), TaylorSinCos(17)};
extern constexpr std::array<double, 8> kCosSeries = {
    TaylorSinCos(4),  TaylorSinCos(6),  TaylorSinCos(8),  TaylorSinCos(10),
    TaylorSinCos(12), TaylorSinCos(14), TaylorSinCos(16), TaylorSinCos(18)};
}  // namespace fastmath

namespace {

using fastmath::kCosSeries;
using fastmath::kSinSeries;

double FastSin(DoubleDouble r) {
  double x = r.hi;
  double x2 = x * x;
  double p = Estrin8(kSinSeries, x2);
  return x + (x * x2 * p + r.lo);
}

double FastCos(DoubleDouble r) {
  double x = r.hi;
  double x2 = x * x;
  double p = Estrin8(kCosSeries, x2);
  return 1.0 + (x2 * (-0.5 + x2 * p) - x * r.lo);
}

// Terms of order 17 and up contribute below 2^-54 and are summed in double.
DoubleDouble AccurateSin(DoubleDouble r) {
  DoubleDouble r2 = Mul(r, r);
  double tail = TaylorSinCos(29);
  for (int n = 27; n >= 17; n -= 2) tail = TaylorSinCos(n) + r2.hi * tail;
  DoubleDouble acc = Add(TaylorSinCosDD(15), r2.hi * tail);
  for (int n = 13; n >= 3; n -= 2) acc = Add(TaylorSinCosDD(n), Mul(r2, acc));
  acc = Add(Mul(r2, acc), 1.0);
  return Mul(r, acc);
}

DoubleDouble AccurateCos(DoubleDouble r) {
  DoubleDouble r2 = Mul(r, r);
  double tail = TaylorSinCos(30);
  for (int n = 28; n >= 18; n -= 2) tail = TaylorSinCos(n) + r2.hi * tail;
  DoubleDouble acc = Add(TaylorSinCosDD(16), r2.hi * tail);
  for (int n = 14; n >= 2; n -= 2) acc = Add(TaylorSinCosDD(n), Mul(r2, acc));
  return Add(Mul(r2, acc), 1.0);
}

// sin(x) for quadrant q of the reduced argument; cos(x) = sin(x + pi/2).
double FastSinQuadrant(const Reduced& red, int q) {
  switch (q & 3) {
    case 0: return FastSin(red.r);
    case 1: return FastCos(red.r);
    case 2: return -FastSin(red.r);
    default: return -FastCos(red.r);
  }
}

DoubleDouble AccurateSinQuadrant(const Reduced& red, int q) {
  switch (q & 3) {
    case 0: return AccurateSin(red.r);
    case 1: return AccurateCos(red.r);
    case 2: return Neg(AccurateSin(red.r));
    default: return Neg(AccurateCos(red.r));
  }
}

// Moderate arguments take the cheap reduction for the fast evaluation; the
// rare undecided case redoes the reduction in full for the accurate one.
Reduced ReduceForFast(double ax) {
  return ax < kModerateLimit ? (ax < kReductionThreshold ? Reduced{{ax, 0.0}, 0} : ReduceModerate(ax))
                             : ReduceHalfPi(ax);
}

float RoundSinQuadrant(const Reduced& fastRed, double ax, int q) {
  float result;
  if (!RoundIfDecided(FastSinQuadrant(fastRed, q), kFastBound, result)) {
    const Reduced red = ReduceAbs(ax);
    result = RoundToFloat(AccurateSinQuadrant(red, red.quadrant + (q - fastRed.quadrant)));
  }
  return result;
}

float SinOrCosf(float x, int quadrantOffset) {
  const double ax = Abs(static_cast<double>(x));
  const Reduced red = ReduceForFast(ax);
  bool negate = quadrantOffset == 0 && SignBit(x);  // sin is odd, cos even
  float result = RoundSinQuadrant(red, ax, red.quadrant + quadrantOffset);
  return negate ? -result : result;
}

// ---- atan -----------------------------------------------------------------

constexpr double AtanCoefficient(int j) {  // of u^(2j+1)
  return (j % 2 == 0 ? 1.0 : -1.0) * kInverse[2 * j].hi;
}
constexpr DoubleDouble AtanCoefficientDD(int j) {
  return j % 2 == 0 ? kInverse[2 * j] : DoubleDouble{-kInverse[2 * j].hi, -kInverse[2 * j].lo};
}

constexpr std::array<double, 65> HighParts(const DoubleDouble (&table)[65]) {
  std::array<double, 65> high{};
  for (int k = 0; k < 65; ++k) high[k] = table[k].hi;
  return high;
}

}  // namespace

namespace fastmath {
extern constexpr std::array<double, 65> kAtanTableHigh = HighParts(kAtanTable);
extern constexpr std::array<double, 5> kAtanSeries = {AtanCoefficient(1), AtanCoefficient(2),
                                                      AtanCoefficient(3), AtanCoefficient(4),
                                                      AtanCoefficient(5)};
}  // namespace fastmath

namespace {

// ---- logarithm ------------------------------------------------------------

// x = 2^exponent * (1 + z) / kLogTable[k].inverse (with the k >= 32 bins
// counting one exponent higher), |z| < 2^-6.
struct LogParts {
  int exponent;
  int k;
  double z;
};

LogParts SplitLog(float x) {  // x positive, finite, nonzero
  uint32_t u = BitsOf(x);
  int exponent = static_cast<int>(u >> 23) - 127;
  uint32_t mantissa = u & 0x7fffff;
  if ((u >> 23) == 0) {  // subnormal: normalise the mantissa
    int lz = __builtin_clz(mantissa) - 8;
    mantissa = (mantissa << lz) & 0x7fffff;
    exponent = -126 - lz;
  }
  int k = static_cast<int>(mantissa >> 17);
  if (k >= 32) ++exponent;
  double m = DoubleFromBits((uint64_t{1023} << 52) | (static_cast<uint64_t>(mantissa) << 29));
  return {exponent, k, m * kLogTable[k].inverse - 1.0};  // product and difference exact
}

// log(1 + z) - that is, the logarithm of the mantissa part - in double.
double FastLogMantissa(const LogParts& parts) {
  double z = parts.z;
  double p = -kInverse[11].hi;
  for (int n = 11; n >= 2; --n) p = (n % 2 == 0 ? -kInverse[n - 1].hi : kInverse[n - 1].hi) + z * p;
  double log1p = z + z * z * p;
  const LogEntry& e = kLogTable[parts.k];
  return e.hi + (log1p + e.lo);
}

// log(1 + z) = 2 atanh(w), w = z / (2 + z), |w| < 2^-7; terms from w^9 on
// are below 2^-63 and summed in double.
DoubleDouble AccurateLogMantissa(const LogParts& parts) {
  DoubleDouble w = Div(parts.z, 2.0 + parts.z);  // 2 + z is exact
  DoubleDouble w2 = Mul(w, w);
  double tail = kInverse[16].hi;
  for (int n = 15; n >= 9; n -= 2) tail = kInverse[n - 1].hi + w2.hi * tail;
  DoubleDouble acc = Add(kInverse[6], w2.hi * tail);
  for (int n = 5; n >= 3; n -= 2) acc = Add(kInverse[n - 1], Mul(w2, acc));
  acc = Add(Mul(w2, acc), 1.0);
  DoubleDouble log1p = Scale(Mul(w, acc), 2.0);
  const LogEntry& e = kLogTable[parts.k];
  return Add(DoubleDouble{e.hi, e.lo}, log1p);
}

// ---- pow helpers ----------------------------------------------------------

// Odd integer mantissa and exponent of a positive finite double.
struct Dyadic {
  uint64_t mantissa;
  int exponent;
};

Dyadic ToDyadic(double a) {
  uint64_t bits = BitsOf(a);
  int biased = static_cast<int>(bits >> 52);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  int tz = __builtin_ctzll(m);
  return {m >> tz, e + tz};
}

// When ax^y (ax > 0, ax != 1, y != 0, both finite) is a dyadic rational of
// at most 53 significant bits within [2^-300, 2^300], stores it and returns
// true. Covers every result that is a float or halfway between two floats.
bool ExactPow(double ax, float y, double& result) {
  Dyadic base = ToDyadic(ax);
  Dyadic power = ToDyadic(Abs(static_cast<double>(y)));
  bool negativePower = y < 0;
  int64_t n;  // odd part or full integer power
  if (power.exponent < 0) {
    // ax must be a perfect 2^k-th power: take k exact square roots.
    for (int i = 0; i < -power.exponent; ++i) {
      if (base.exponent % 2 != 0) return false;
      base.exponent /= 2;
      if (base.mantissa != 1) {
        uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(base.mantissa)));
        if (root * root != base.mantissa) return false;
        base.mantissa = root;
      }
    }
    n = static_cast<int64_t>(power.mantissa);
  } else if (base.mantissa == 1) {
    if (Abs(static_cast<double>(y)) * base.exponent > 300 || Abs(static_cast<double>(y)) * base.exponent < -300) return false;
    n = static_cast<int64_t>(Abs(static_cast<double>(y)));
  } else {
    if (power.exponent > 6) return false;  // an odd base >= 3 to the 64th has > 53 bits
    n = static_cast<int64_t>(power.mantissa) << power.exponent;
  }
  if (base.mantissa != 1 && negativePower) return false;  // 1/odd is not dyadic
  if (n > 64 && base.mantissa != 1) return false;
  uint64_t m = 1;
  if (base.mantissa != 1) {
    for (int64_t i = 0; i < n; ++i) {
      if (m > (uint64_t{1} << 53) / base.mantissa) return false;
      m *= base.mantissa;
    }
  }
  double e = static_cast<double>(n) * base.exponent;
  if (negativePower) e = -e;
  if (e < -300 || e > 300) return false;
  result = static_cast<double>(m) * Pow2(static_cast<int>(e));
  return true;
}

// Round to nearest integer, halves away from zero (only |v| < 2^31).
int RoundToInt(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace

// ---- public functions -----------------------------------------------------

double CrSin(double x) {
  uint64_t bits = BitsOf(x);
  if ((bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull) return x - x;  // NaN or inf -> NaN
  Reduced red = ReduceAbs(Abs(x));
  DoubleDouble s = AccurateSinQuadrant(red, red.quadrant);
  double result = s.hi + s.lo;
  return (bits >> 63) != 0 ? -result : result;
}

float CrSinf(float x) {
  if (!IsFinite(x)) return x - x;
  return SinOrCosf(x, 0);
}

float CrCosf(float x) {
  if (!IsFinite(x)) return x - x;
  return SinOrCosf(x, 1);
}

void CrSinCosf(float x, float& sine, float& cosine) {
  if (!IsFinite(x)) {
    sine = x - x;
    cosine = sine;
    return;
  }
  const double ax = Abs(static_cast<double>(x));
  const Reduced red = ReduceForFast(ax);
  // Both series side by side (independent chains), the same values as
  // FastSinQuadrant gives for the two quadrants.
  const double fastSin = FastSin(red.r);
  const double fastCos = FastCos(red.r);
  const int q = red.quadrant & 3;
  const double sinValue = (q & 1) == 0 ? fastSin : fastCos;
  const double cosValue = (q & 1) == 0 ? fastCos : fastSin;
  float s;
  float c;
  if (!RoundIfDecided(q >= 2 ? -sinValue : sinValue, kFastBound, s)) {
    s = RoundSinQuadrant(red, ax, red.quadrant);
  }
  if (!RoundIfDecided(q == 1 || q == 2 ? -cosValue : cosValue, kFastBound, c)) {
    c = RoundSinQuadrant(red, ax, red.quadrant + 1);
  }
  sine = SignBit(x) ? -s : s;
  cosine = c;
}

float CrAtanf(float x) {
  if (x != x) return x + x;
  bool negative = SignBit(x);
  double ax = Abs(static_cast<double>(x));
  float result;
  if (!IsFinite(x)) {
    result = RoundToFloat(kHalfPi);
    return negative ? -result : result;
  }
  // atan(t) = atan(c) + atan((t - c) / (1 + t c)) with c = k/64 nearest to
  // t = ax or t = 1/ax; numerator and denominator are exact in double.
  bool inverted = ax > 1.0;
  int k;
  double num, den;
  if (!inverted) {
    k = RoundToInt(ax * 64.0);
    double c = k / 64.0;
    num = ax - c;
    den = 1.0 + ax * c;
  } else {
    k = RoundToInt(64.0 / ax);
    double c = k / 64.0;
    num = 1.0 - c * ax;
    den = ax + c;
  }
  double u = num / den;
  double u2 = u * u;
  double u4 = u2 * u2;
  // A1 + A2 u^2 + ... + A5 u^8 in Estrin's order (shorter chain than Horner).
  const std::array<double, 5>& a = fastmath::kAtanSeries;
  double p = (a[0] + a[1] * u2) + u4 * ((a[2] + a[3] * u2) + u4 * a[4]);
  double au = u + u * u2 * p;
  double fast = inverted ? (kHalfPi.hi - kAtanTable[k].hi) - au : kAtanTable[k].hi + au;
  if (!RoundIfDecided(fast, kFastBound, result)) {
    DoubleDouble ud = Div(num, den);
    DoubleDouble ud2 = Mul(ud, ud);
    double tail = AtanCoefficient(8);
    for (int j = 7; j >= 4; --j) tail = AtanCoefficient(j) + ud2.hi * tail;
    DoubleDouble acc = Add(AtanCoefficientDD(3), ud2.hi * tail);
    for (int j = 2; j >= 1; --j) acc = Add(AtanCoefficientDD(j), Mul(ud2, acc));
    acc = Add(Mul(ud2, acc), 1.0);
    DoubleDouble atanU = Mul(ud, acc);
    DoubleDouble sum = inverted ? Add(Add(kHalfPi, Neg(kAtanTable[k])), Neg(atanU)) : Add(kAtanTable[k], atanU);
    result = RoundToFloat(sum);
  }
  return negative ? -result : result;
}

float CrLog10f(float x) {
  if (x != x) return x + x;
  if (x == 0) return -std::numeric_limits<float>::infinity();
  if (x < 0) return QuietNan();
  if (!IsFinite(x)) return x;
  LogParts parts = SplitLog(x);
  double fast = parts.exponent * kLog10Two.hi + FastLogMantissa(parts) * kLog10E.hi;
  float result;
  if (RoundIfDecided(fast, kFastBound, result)) return result;
  DoubleDouble log10 = Add(Mul(kLog10Two, static_cast<double>(parts.exponent)),
                           Mul(AccurateLogMantissa(parts), kLog10E));
  return RoundToFloat(log10);
}

float CrPowf(float x, float y) {
  if (y == 0) return 1.0f;
  if (x == 1.0f) return 1.0f;
  if (x != x || y != y) return x + y;

  float ay = y < 0 ? -y : y;
  bool yIsInteger = true;
  bool yIsOdd = false;
  if (ay < 0x1p24f) {
    int32_t yi = static_cast<int32_t>(ay);
    yIsInteger = static_cast<float>(yi) == ay;
    yIsOdd = yIsInteger && (yi & 1) != 0;
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float ax = x < 0 ? -x : x;
  if (!IsFinite(y)) {
    if (ax == 1.0f) return 1.0f;
    return (ax < 1.0f) == (y > 0) ? 0.0f : kInf;
  }
  if (x == 0) {
    if (y < 0) return yIsOdd ? (SignBit(x) ? -kInf : kInf) : kInf;
    return yIsOdd ? x : 0.0f;
  }
  if (!IsFinite(x)) {
    bool negativeResult = x < 0 && yIsOdd;
    float magnitude = y < 0 ? 0.0f : kInf;
    return negativeResult ? -magnitude : magnitude;
  }
  if (x < 0 && !yIsInteger) return QuietNan();
  bool negate = x < 0 && yIsOdd;

  // x^y = 2^t, t = y log2|x| = y * exponent + y * log2(mantissa part).
  LogParts parts = SplitLog(ax);
  double yd = y;
  double a = yd * parts.exponent;  // exact
  double b = yd * (FastLogMantissa(parts) * kInvLn2.hi);
  double t = a + b;
  float result;
  if (t > 200) {
    result = kInf;
  } else if (t < -200) {
    result = 0.0f;
  } else {
    int j = RoundToInt(t * 64.0);
    int n = j >> 6;  // floor(j / 64)
    int index = j & 63;
    DoubleDouble f = TwoSum(a, -j / 64.0);
    double g = (f.hi + (f.lo + b)) * kLn2.hi;  // |g| < 0.0055
    double p = kInverseFactorial[5].hi;
    for (int i = 5; i >= 1; --i) p = kInverseFactorial[i - 1].hi + g * p;
    double fast = kExp2Table[index].hi * (1.0 + g * p) * Pow2(n);
    double exact;
    if (!RoundIfDecided(fast, kFastPowBound, result)) {
      if (ExactPow(ax, y, exact)) {
        result = static_cast<float>(exact);
      } else {
        DoubleDouble log2 = Add(Mul(AccurateLogMantissa(parts), kInvLn2), static_cast<double>(parts.exponent));
        DoubleDouble td = Mul(log2, yd);
        int jd = RoundToInt(td.hi * 64.0);
        DoubleDouble fd = Add(td, -jd / 64.0);
        DoubleDouble gd = Mul(fd, kLn2);
        // e^g: terms from g^7 on are below 2^-65 and summed in double.
        double tail = kInverseFactorial[10].hi;
        for (int i = 10; i >= 7; --i) tail = kInverseFactorial[i - 1].hi + gd.hi * tail;
        DoubleDouble acc = Add(kInverseFactorial[5], gd.hi * tail);
        for (int i = 5; i >= 1; --i) acc = Add(kInverseFactorial[i - 1], Mul(gd, acc));
        acc = Add(Mul(gd, acc), 1.0);
        DoubleDouble value = Scale(Mul(kExp2Table[jd & 63], acc), Pow2(jd >> 6));
        result = RoundToFloat(value);
      }
    }
  }
  return negate ? -result : result;
}

// ---- batches ----------------------------------------------------------------

namespace {

void AtanfOneAtATime(const float* x, float* result, int count) {
  for (int i = 0; i < count; ++i) result[i] = CrAtanf(x[i]);
}

void SinCosfOneAtATime(const float* x, float* sine, float* cosine, int count) {
  for (int i = 0; i < count; ++i) CrSinCosf(x[i], sine[i], cosine[i]);
}

struct TrigBatches {
  void (*atan)(const float* x, float* result, int count);
  void (*sinCos)(const float* x, float* sine, float* cosine, int count);
};

// Indexed by Isa; a set this build leaves out is one argument at a time
// (never chosen: CpuSupportsIsa says no).
constexpr TrigBatches kOneAtATime = {AtanfOneAtATime, SinCosfOneAtATime};
constexpr TrigBatches kTrigBatches[kIsaCount] = {
    kOneAtATime,
#if defined(SHEEN_HAS_AVX2_STAGES)
    {fastmath::AtanfBatchAvx2, fastmath::SinCosfBatchAvx2},
#else
    kOneAtATime,
#endif
#if defined(SHEEN_HAS_NEON_STAGES)
    {fastmath::AtanfBatchNeon, fastmath::SinCosfBatchNeon},
#else
    kOneAtATime,
#endif
};

const TrigBatches& ActiveTrigBatches() { return kTrigBatches[static_cast<int>(ActiveIsa())]; }

}  // namespace

void CrAtanfBatch(const float* x, float* result, int count) { ActiveTrigBatches().atan(x, result, count); }

void CrSinCosfBatch(const float* x, float* sine, float* cosine, int count) {
  ActiveTrigBatches().sinCos(x, sine, cosine, count);
}

}  // namespace sheen
