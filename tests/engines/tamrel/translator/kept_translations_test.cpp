// The translator's output for a large file set shaped like real Python 1.5 code (the translator
// benchmark's) and for the sample game, kept as the SHA-256 of each file's translation and of its notes:
// work on the translator's speed must leave every byte of them as it was. Each row also names its source
// by its digest, so that a change of the file set's writer is told from a change of the translator. A
// change meant to alter the output prints the table of the new digests to put here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "platform/sha256.h"

namespace tamrel {
namespace {

using velkoran::test::SampleScript;

// One row of the kept table. Its digests are compared as text with what digest() returns, so each
// must be spelled exactly as sha256_hex writes it.
struct KeptTranslation {
    // Compared with the name of the file at the same position in file_set(). The rows must keep
    // the set's order: the generated modules first, then the sample scripts with their "sample_"
    // prefix, in the order python15_sample_scripts returns them.
    const char* name;
    // Digest of the encoded bytes handed to translate_source, after encode_script applied the
    // file's encoding and line ending. A mismatch here is reported as a change of the file set's
    // writer, not of the translator.
    const char* source;       // SHA-256 of the bytes translated
    // Digest of result.text exactly as translate_source returned it.
    const char* translation;  // of the text
    // Notes "a" and "b" are hashed as "a\nb\n".
    const char* notes;        // of the notes, each ended by a line feed
};

// clang-format off
constexpr KeptTranslation kKept[] = {
    {"module_0.py", "592c0eb21eee934dd14cd0fe2dce3f4d98db76929fd0ad2676f24a2e5105a9ce",
     "922979e86d9322d2236918b19c795b25d9946cf03a3ad1c8580dccba7f2cb223",
     "2a812f24f1d8486f1d804ef8199f985c75328efe5818ccb9a3cb06b6f377dd1b"},
    {"module_1.py", "2eb9a89e20ec98101f527f75c36ef031a206aeefbed514d17ec16c7b88ccc16f",
     "91bcf62179507a1e30fe8186f3e80ca05ecc7fc1b6155e2a6a4d7195c3a9c10c",
     "c68d68df797972b48aaf6a2a3e9ff6e0d795c8af4f64a01160125328c3e817f6"},
    {"module_2.py", "d64865be2b3be1ed79bbd2549a0ecad0e7b0b660b57851f0bd2b9aad7d3576fd",
     "b5bd619bbe2b717a4155ab3c3bb5d7f3f6bbec9b0b4b4bb4b6f5064e9610f431",
     "7b74449f8df0d5abd3c17f552fedca76d257422ed89b22fe404f214632bcb657"},
    {"module_3.py", "c1779f578d847e029aea51f9bc961edbeae1c8250cd591ae70f13e3c71d1057f",
     "26910f0155fcb7160ef72a7ecf778f08180b67e4051ec44ecbd64660414a85c5",
     "b5356240d9e874d63f61768ac4f772ebd990652131f464035dfc4301348ac372"},
    {"module_4.py", "80191bb24fe11ed1151904db84549a297c64dd12be20891966cecc60c07c7f4f",
     "4a531512b3e68df1b967236af82591317dfde3a09942a8d0f120f8da5ef15d20",
     "170f47171efacd1a7dd1a9c3c5c7ad6b808b3e352f1f09897a9071ab72892363"},
    {"module_5.py", "2fc225a9f76fbc1674b3dc992942673b535b0a167b21091a8f235381ede3d362",
     "cd9bdb714f552f42924cbd0ef4a7ef5b97b4a85c5bf2c0dc16f0b2f7077dda7c",
     "806b45613eb69f52b66fdf8209a05617fa07376301cd8b9393819d54f3af7ee9"},
    {"module_6.py", "4b123066184d3a345b2d0dd9db3ce5a58653e54db44fc7d60bff94d2981a50e0",
     "39fbbe1ec6ef63f5a85a4f5c4f625c8827bc39c5793ba2af2e1b458c7e03efac",
     "3744ae7b36be3624d4f9cb68c1891bc96ff6c62fa4e13a81d9730d6e19f93e5e"},
    {"module_7.py", "f0eb883695f8354f9c31f8fb681f4d26504d0ded89f97ad9bc8e063b6f27fa5e",
     "9f7940347cb4496833656788138d3c02e37902b11bdb5a00e2afced40695800a",
     "4b08756507cf56bea86942d572b5f84db2e781755d9b27ac40db0980f4e3d423"},
    {"module_8.py", "0728f9de13f6b99b00a6a609db1d8b9cc6c3ed04daf1cfd5c2d1b58668a0173c",
     "a6543b6a069f618b9742c883aabad0dd95f1bb1250f527075af9b7c546f4f7cd",
     "1267b490698ee7ee3a1e9941e862d31d8aeb8ac2aad5edad8215fe0a6f3744ca"},
    {"module_9.py", "054fec9ed5f38428c62040d6bf0997133f0f975fad00571338746a1a724f3e7e",
     "17a03b2f93e41af16051b26232aa11530e38194b72f591f876348a8d2ac815f7",
     "d72177c3cf3e39688fb7ee230b6c3e27d77a634f8fd17410ef7d4e831752ff8d"},
    {"module_10.py", "7b2a8191f227df38b8bbcfef1fe4af9737dcd47916fad41507afff14c480460f",
     "08ade34826a0344fde536854fd2634ac79e0ef200e27f9b522a0326bbeb08161",
     "ba62880a92546e4f8045daa316fd478535afcbbbde1f1a30234fd982acb168ef"},
    {"module_11.py", "d9385c44c1784a7d34d0c0b2cdc080beba773bea22d07d0ff428f5fb2ea59f3b",
     "07c701145cf0b2d97a26fcc2f901a5d491481de857314518d30899c22308b829",
     "6012486d411b6f65aa00c8ebb855725836523140c3006142652fd4078438595d"},
    {"module_12.py", "4f5b5ffe71df71f010c04ea299339227e3ac8e092241501f98571a659c714490",
     "d4ec7d7aacb04aac404e33bd30d3606fc00e45844ce720624fdb95834df2d571",
     "6eec0f18a4763612eadec0a769810ec7555e35977aa7976b01abbccf1e75385d"},
    {"module_13.py", "dc49fa9d90f83cebbb178538a951c86391881e162bae1ae11fea830f6177c34c",
     "c028e5f06197bd4f3996b832ea535dead96b514167899f268cc1537236f430ed",
     "38421b09acb4c10ddaa5236f6049dbc7115b616441541d5f0f6f974731ae7ef5"},
    {"module_14.py", "591eacbf7e7102f416af3d9f9384eae07149d276c0e7912ff0c81e08d3d33574",
     "f248ed31abe8973afe45b3326eeb333deb166be0aea5d1505707a89b4e63b550",
     "0485bdf459d74be368142a83ceecc86b73f1060ec2dfbacd9d53074ecd762eb4"},
    {"module_15.py", "09e0779e4ea4e03a943be5ea7e2fd0e06d88d64b0b129ba3b7e7b5d778367cc2",
     "a00ffd95aa5e2dde3abec84a6a98e725cacd845db50fb881ad9edfe2235816f0",
     "13fd23837cc46165c7b574534795526d245125b0c48965c248020e7c54c3c1c7"},
    {"module_16.py", "89bdd32f752810fcd0f768cac29b260efec7890c26271ef02d5d57e81a01aba3",
     "1ea9a7cdfffe6d77364c7213b432291685abe282bf9bcdbb3fcd68c65699728b",
     "2e4d9412701607c38745a2cfd727c0a2ab11fec8fa85c067390b00d1f935f81b"},
    {"module_17.py", "661105577075a9bf391267f823e17cd66eca111e140c52896de362f103967ec9",
     "231529a3ec5984ca5cdd137620797a6c6bbf7901aa93c14fbec05227e6e68c0f",
     "5a9eee8289607131a7dd7800572e7aac10d8927a353d80dcad035c7d1572fde9"},
    {"module_18.py", "4e89d8784a87cd5280a0181bcdd6b3414398bac3e28b8ffe6f1874657324d1d0",
     "e44093aa21a2d59779a213fa869612aa10da80c71ef0bef0cac6fe652061207f",
     "88e67ee1d5684142136f933e91ee61016f116a54e8c2c171174842a9bf1d337b"},
    {"module_19.py", "952f216835a8d44c4abed7460ae64af3c4c3b87c30a5372aa29f2ca0c50784fc",
     "983a6aa02565159ec7eaf00880ec917089658e90c230b9361d29fc66c6e560ef",
     "992ea16b5fa469d1aa095dee4f746ff66d71f310649b5a34a6536d7a936e6eec"},
    {"module_20.py", "e3305f1c03ff8a5af7e8b04578dc2ae779af1dd652404e8e5c8e7866317cc7f5",
     "9f5adfe86edf8c0a30289d8dcae7af8494848fe64d3bae1929f8b0533b21e3c7",
     "95dfede7d1f3711d584d8c2ce6e9deac7206447a9b9f2db57fbddf96e639ad40"},
    {"module_21.py", "41a0fb40a8d89f26ebf7225db27fc0971d23ab81288d5886636f40e021db8c4f",
     "ee173517e929521f1300ddc7a5232e1f8ac2f52a61c6f5030ed14c953c332e00",
     "446b0e15a3402d8a1f977de3876179e8e9d8236ad5206a390f61f6a67f779515"},
    {"module_22.py", "f3b29febbe10ddebc93553370f6caefe427549a2f0a7c92d19badf8c81dcb0e1",
     "b4fc8ad5ee78d557e8fc1e2449ed88bae8d409efc16f78f7cb21d77f9be9679d",
     "e1970f1dedb157adabec46354942bf3386ed0bb948fbaa65125ad3256ba81abc"},
    {"module_23.py", "2753e80288c499a307519362891867962c28f96c7df8a7c272c0af0b2f237020",
     "fc3b8e2127a8bbb0a5296d0a768bd746528ddfa12c1e68771f959ccb57c46ed2",
     "adf40fec9f75c8c1695e16d156fc9f728ef9805c47270abb6a9e959e632dd755"},
    {"module_24.py", "414b89b4f9120eccdf7beedc4cdd331b4932c0d8904d92b1d771a2b7f67ea45c",
     "b9e0f13862996c77328bf0500ef77283df328a404162b28408441a9d9eaa0baa",
     "69f4ee045aa0fb9cecc4d0f3ecb54bcad3b1d4ecb7f7ff3be17cb77454e9d79b"},
    {"module_25.py", "c08420bd4caf91b3fcfd6d2dfcd4110d5a92cfb935e063a321c5604f265b754f",
     "b1293cf1a560eb0d6f0ba1e0242720a523f6944127134d858e2e5d47e600a0f9",
     "c176a27dd1ee26a6704063ff11a04e31907b5cdf272e58ef87b26fade1c580d5"},
    {"module_26.py", "de3cb2ef6312033bf27a87de66ad527646e952f20ca965b714933e560d379a6c",
     "2af3bc937375752ccefa590e74be145aa435008c39787c56cdcfe2b647aa82a1",
     "1cb20ab27c2d3e80867c919721def39807852d3905a85d6868b98dec8e33a080"},
    {"module_27.py", "68b62098d7184cde4a5826ebfecade6790275c62e1affd74c7325fdc696530a9",
     "e8f52a4409137e950750c38cb2f5bb3e9a557ceedc1853a1d9e455b909b87cfd",
     "4071a7b8f0ed252efbd13b88bfbdd3ca50032e14df76aae8346ca6d647779864"},
    {"module_28.py", "99338d89750908cefb4e88e6402436f8c21628ddbb4bf9c76235d60a64d3aa61",
     "d48071ad06bc7755230dcb1686e2d4cc094c4312452f85b2265c65974b09b02f",
     "4332f5d2a615243db286bca5ad32f0df8c705cae21b280ed21eb21cb0f043e74"},
    {"module_29.py", "07cefb3dba48a1c25a710e010da9f5716a84e78004e8ca48b40d7faa68ac8223",
     "b945bd927ccc0016ff45d283713761edebd1c008379868ee29b0abc1e175895f",
     "33bd9dd45bec8dc03a371562e33bd8516fcccc7e2ebffb30962fba1e674dfe1c"},
    {"module_30.py", "098eeec7b38db5f45ad9cd01bc8317a65b34ddc01219a10a4e9d6be72a09b6f8",
     "36e4a34c5a62a15d92ae2f5b7221cbb7f62eabc9f1bce7de05af006737325a7d",
     "91cc5a74a55a9ec01d0e512813add7eabb437bf252a856e87d0591a8659ef80a"},
    {"module_31.py", "43136be3d616018c19d5dc1a58bdba2177f0d02143343de86633b04d0dd90556",
     "c4e28a706564d198938b00f9c3f503241e594a97f756821fc4d2f2e4a08ac63f",
     "d8057cc8990d715758913d0780d86c1e4a32722f69ae13d96c334ad2c1a456f7"},
    {"module_32.py", "c627f48956ef34008e191e69ff444381f69db75cb9917926bf83376f6a027297",
     "fb555a678dafee49b52d52babbe990e9a5de474a6b84ca1451183eb38d2d94c6",
     "7d9ff605fc08bd8efd92b1fab6e2f989908befc037d6d1a6a43ea844da3f47e0"},
    {"module_33.py", "171f18507ee6821f7fe642e80f5d25f5091f13035a3b9d586eea73eeae011607",
     "80c1349cf798702b63f30fb3de04fca0b84b63ad44b63b28196d176ad9daed36",
     "1c7fc7d07217d66130ec5f858662be9b49f16d1b5dff946ae92483db883b3a13"},
    {"module_34.py", "bd2de5048497e9ecdf451bec2af4d363333a7ad926fcaf7258fddd06f9022101",
     "82a945a1f4a51a244c29b0b1ffc024bd7a824517f831b4dc0d4f257023b3bf21",
     "266258a59ea27a5e444d4bae879a17fc4e9e7b6019cf5f270d78e7a429ace53c"},
    {"module_35.py", "d09eeb45c541d8499ea4ae98860e649ec19ea8500edf91db194234ecb706d3c7",
     "e68320bfdf68839cf0762e3945407b12ab3ba8119051f2418990c86cade727e8",
     "2eb8d7076d0505432a26844c8662ac16afcae33213cf3575775da9b7093ebc21"},
    {"module_36.py", "10ba6c111df945d932408b3645d7ad53bdff115e519ba519fdd9808bf6d9d2dc",
     "136108021cee6c687cf002c2b4ad0bded85409c72021772732d99d5ebc9510b9",
     "1c5e07e4c0f23acff41fb8075c8028e5820914758d45c41e217180a290125b72"},
    {"module_37.py", "4caded370a9c73cb05026a56e45db601c94eb30f8b3fb797b8e090c1a5bfe436",
     "20dd284e952bd7ea14ab505d2b85e7ca05160f429d87ed5d80e877317476c7f3",
     "92d1b7ac1914f6ffe027a945d8bbb43cdd0884c8a14e491139640e6b7be37698"},
    {"module_38.py", "dcc43075dd03b0ca7647b2e77d41c690176813bfb0df2fb7e49c42ca3fe323b9",
     "b22c6584d1c8371a0f49769269c1b58613ce15b4f70ec6cf3a9b7c5508aaa987",
     "3555157dad1bd74bd8595712119cb079392eec8c8ef1fe1aee9d93e87fd47a7f"},
    {"module_39.py", "d047509760b26e70898d4e204bfd0aa8829e6b8abfbc10658ccc6d59d4fc806f",
     "31301ae6587f668028d4a4ed2f3e9c1427fd7a55a30a7d48ff4940ca297b8df1",
     "8ec8c6ef18690885ea43dda096fa554d9cce646e6563adb98689f11398a84b2a"},
    {"module_40.py", "3a27588564e0b04e90aab91c5b0a3a79307e407401dbaf3b21789ee3a316acaa",
     "3357c74482cc283a24d86c541b948fda68132d11c4663275d4ed459c74c8c990",
     "19de901fae2a805a52a7b33c78e6c960e484ce4cf569da592c911fc0e1323857"},
    {"module_41.py", "e1d63a7c3702b7d2c19339c6a8fa6d229459491a2a961b1d4edb687ab1df9d65",
     "406f0b9b3085b6841fa069141676cca68e5c1d1ab24cc56b9128238a81958aba",
     "f3bd6b5aa46633f2ce1b6c47a08c7685c4e3193d5f0ab50a9c719ad956249a81"},
    {"module_42.py", "c88725d431637e83564f4a467b748713af43639194e604a0957d7636e909b274",
     "7055a8b384de9be1aad004bd1b3701631858b2a2bbf281c8fed4956b7e7ef33a",
     "a8859116467707018642b6e19a05a94c79a33908a1ad40ad2f48768418d06f47"},
    {"module_43.py", "a3f3ef6e51d0494475e5690b504ce24c9ba8bd9c8b68e0f04313613e5abc789f",
     "4811cd0890c434425a706f7f80aaf76e5ac9e5f4e0f52b20bd3f544db5dc590e",
     "0e595d1d6680babdf339cc4211821e84e9a67b47e29f0e5356db629c47edece8"},
    {"module_44.py", "da93b0c4e7253f2c41cc7617e0835ff01114e19244c77ad19a2f5c6d32a0386f",
     "33e09091df2743ed9d4d520487b194d07c4287a16bf9098a278030443d6b9895",
     "7ac8012580bd8341e7822925ec30e8348c8db2fd131eda680b9a3f77e26dbb91"},
    {"module_45.py", "167eb9a0299253d0bdace1c26b5c32b2eb73a64a3c9800c75fed56c482227907",
     "44ec1827aa5a817b0f720ad90f64315dd4cdf3beca68f9c748352d239d77b067",
     "470f8d05192d24db34c67a157068ae3d5e94002d87ed64ae932dba00753faa0c"},
    {"module_46.py", "e0994d34831ab48491bd0a61a0081862f2ed13a050d62fcb9284184c7ec9d8ba",
     "4035e7d691bb07f55dab3ada76325fa5a09c7d11370b8318fc730126c4d70458",
     "ba78906804174e5f6977458965c42bdf3d2479496df119ed5a2e4e630255e3b4"},
    {"module_47.py", "d30c8196b8bf8df56f62872118a15662abeb89d212f2fd29b074b45a14b99f1e",
     "c508cae6900903c2e435a2809689cbb5a0a16e8e2620adf1fee7186dd921833b",
     "c2c0987c64058c83bc3ebafb8d12fd0d171e4c33815e0b42b46e8885754757ce"},
    {"module_48.py", "00276d40e0936e1d0a1974fab2b17162ef24d1dd4f90134d689ce654ae472c1d",
     "eaa8f5827e080921f09d4d7d00aa4d1bf59983ccfaeac2ed05a9b98714aca5f7",
     "7b57896e8f4ff1aa83c6261ffcd6e6b95e0029b7f2919c8ebdb6cf972a8774ab"},
    {"module_49.py", "fb017681e0b70d4ba9d5ce93967c95ae0f9119b7acec6e1cebfe888f1ae1d99c",
     "d729ab5587395397922fdfd89a3f047aca15acd896aafec624632c122d9552d4",
     "6655ba0a25c9c6b56c255f71840018708af42b38b90ff5281cf94d7cb5f2b8b2"},
    {"module_50.py", "594c9b234bcc50093bba75638fb15549658dbb41de617977a60fcd3eb846416f",
     "631007d718b30b963bc2cf8ccd07a8b59ede5d45f7b6e7b3d8c436ad3ece042c",
     "af3cddd6abe55283d7782ae066ed96a15908ea1ec73e4a9350c3a74e4b1c0a2b"},
    {"module_51.py", "14b5c0de03317b814e4d6ef67f84e5b2612302e232c169c93d2a96e8cb1f305d",
     "d1bf62cafaa407a1ae16de1d64e0a1f6fee4c677448e2bb68a1eec6d5f259148",
     "0531ffd0f777774816c99729bb84a810877ddf367c70c6d1d3b62e6737f6611b"},
    {"module_52.py", "b23ac7515a736ff6a923a95386d19f2c674e8af628e944861291dac382ae9e5d",
     "e781b1eb4b7c86563a985095fa088d771da3cf7712608865b47be0490190726c",
     "1e69d75815d8a6143347aaa27df5046ffdd25d868dc8a39677751c83cb21c635"},
    {"module_53.py", "cac5dd955a43f5c961eaf975865b06da3dd319ffb3f5cf9eae148168fb2b675a",
     "3b08dc4649cd70d2541437c37b2794cd122345ffb3d9e5e8fdaa172026b8a706",
     "7f17eded1480b481ae4f505d1378402b4d04aaaaee9bd8cd489342a798bac591"},
    {"module_54.py", "1f7fc4da05a918ebd56232f5bb6cedda20747478bc71596a3d25c2fd1a3513c6",
     "602828974eeffb9352fb0de73564c48fbbc08d58d3560d569ee61bd5c045d15e",
     "22820027e70f3353e560b61cd67628c75ed0342732c143ed55563b13b0dddcf7"},
    {"module_55.py", "19a8483f743548395aced03cf13696e2cf9f415bb36b52d4dc11dd08ad3ccc1f",
     "5ee984ac3779f96b9c9411e643106e69cfb921f1afd23c1c91c40a13df6e01aa",
     "ae8151a8343d6c5b9b8e5602a612582c6c9dff0c7e1e66f5c8c3aef05d470df2"},
    {"module_56.py", "29dce9d8b6fd07e04063ffc4513fb2aa89962e4f46996eb3da929df3254ce05b",
     "5ff3070a5e56f07d8d164da0c91e0b7dedd1dee86e0d3c822ab2e58dd05d3e23",
     "35ede80b6462d174699a7e3a73915138da67f4752eb1ddf4253d6ec76a7a92d2"},
    {"module_57.py", "d8631c9abda97c964a4337693dde00e6f46697a850f163d63cc2063321bc3b68",
     "16199061c1c8d39e77e617fdf840a11103d1538f2d3d6f55b94db42aca7d2494",
     "f52d18295fdc92b1f38b5d21d4b184fe287e27e686ff4868359f56d5584faadd"},
    {"module_58.py", "0d9f154fbdc6d5096acba6e6b4981b3e222d964b4eb809a3c5bce2d31630cc6d",
     "3ed8193121670c80f57a4a790d8a5c4ad87566fc8fa08bfe629457f7778edc6f",
     "393cde58ebe18189e0986967ab3c75a4eab286b6696f15bc2fa71d38518f8a6c"},
    {"module_59.py", "527bafcaf9469b34c3f84a4a8a89ddf05ee8446eaea54af4b404bbc63b9aca9a",
     "60b569cd1117033941b518280fe8f759e366f9c99c6e7b82ad6aeaa9a99a9fff",
     "be2eec5e29a8d05ffa6ec9cf2bc9d4cb12c7f8a3d55a3edd0466e53ce44544ad"},
    {"sample_init.py", "3cf0f0044dc4b0beb3705e50289fa8e18d5307a4e0578a7a839feac13f6ad411",
     "ab49f79d5c1b2fca63a82b87b3434ecb775a7beae94e1999ba107d384282f561",
     "ed75df170da7a38b877e0ec102d7fb130582b32dc6d04e38c055defb12078483"},
    {"sample_rooms.py", "c1114a8cc945dc08077e16f8c43354af57e18b38cfcc94a19a201b15290562d6",
     "c743c7adf0c88c78a20b5016190d7e87e00e8652157f48ae3f1039e997124c64",
     "1937a8e2c9eb4c14ac46f349a94e2eb76fdabcfebd184fca9f54f5eb73a0807b"},
    {"sample_dialogs.py", "0df7b5525b6c849487614ac52b0ae1d94a6bf8673b48066aeeb301e2e73e595a",
     "305a139581254293ef47cf28fb1deb1bce963f98dcc2cdc64f8567b33d915366",
     "bff6da32bd2d51e96e0ddc7bf0384f05369e8569c33c4fd88ab70d9f976c729d"},
    {"sample_util.py", "9601a8441b82fc321a8092c70c438a4422be8efd06638b6a6692efa918577bac",
     "dc096d0053a42a88ced20ed63b2d2def1abd7a0c4200194f63c3182c61cc2312",
     "8174e777452d3090b31a23010be1381830a274ce4c1f020b8c4c04725b7bb480"},
    {"sample_Engine.py", "b2df1f369984f09fa545b379ac82bac86b0874664b11652f246741baa9d6cada",
     "b2df1f369984f09fa545b379ac82bac86b0874664b11652f246741baa9d6cada",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};
// clang-format on

std::string digest(const std::string& bytes) {
    // Used for all three columns, so the digests of this run are made the same way as the kept
    // ones. The size is passed explicitly, so zero bytes inside the string are hashed too.
    return velkoran::sha256_hex(bytes.data(), bytes.size());
}

// Builds the set in the order kKept lists it. The generated modules come first, then each sample
// script renamed with a "sample_" prefix, so that init.py is looked up as "sample_init.py".
std::vector<SampleScript> file_set() {
    // The table holds one row for each generated module, module_0.py through module_59.py,
    // matching the first argument. The second argument is passed on as it is. Any set that comes
    // out different from these calls shows in the source column, not in the translation column.
    std::vector<SampleScript> files = velkoran::test::python15_real_file_set(60, 1999);
    // Taken by non-const reference so each script can be renamed in place and then moved into the
    // set.
    for (SampleScript& script : velkoran::test::python15_sample_scripts()) {
        script.file_name = "sample_" + script.file_name;
        // The moved-from script stays in the temporary vector, which is not read again.
        files.push_back(std::move(script));
    }
    return files;
}

// Translates every file of the set, rebuilds its table row, and compares the row with kKept
// position by position. Mismatches are collected rather than stopping at the first, so one run
// lists every changed file and prints a complete replacement table.
TEST(KeptTranslations, EveryFileOfTheSetTranslatesAsItDidToTheByte) {
    // One formatted row for every file, matching or not, so the printed table can replace kKept as
    // a whole.
    std::vector<std::string> made;
    // One line for each file whose row differs, naming the first column found different.
    std::vector<std::string> differ;
    // Walked by index because the comparison with kKept is by position.
    const std::vector<SampleScript> files = file_set();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SampleScript& script = files[i];
        // The translator works on bytes, so the text is first encoded the way the file would be
        // stored. These same bytes are hashed for the source column.
        const std::string bytes = velkoran::test::encode_script(script.text, script.encoding, script.ending);
        // The cast is needed because translate_source takes unsigned bytes while std::string holds
        // char.
        const ScriptTranslator::TranslationResult result = ScriptTranslator::translate_source(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // A file that fails to translate ends the whole test here, before any table is printed.
        // The message names the file.
        ASSERT_TRUE(result.ok) << script.file_name;
        std::string notes;
        // Each note is followed by a line feed, as the notes column expects.
        for (const std::string& note : result.diagnostics)
            notes += note + "\n";
        // Only its name is set. The digest fields stay null and are never read; the row serves
        // only to compare names.
        const KeptTranslation now{script.file_name.c_str(), nullptr, nullptr, nullptr};
        // The three digests are made once and used both for the printed row and for the comparison
        // below.
        const std::string source = digest(bytes);
        const std::string text = digest(result.text);
        const std::string noted = digest(notes);
        // Laid out with the same indentation and line breaks as kKept's rows, so the printed table
        // can be pasted over the table's body as it stands.
        made.push_back("    {\"" + script.file_name + "\", \"" + source + "\",\n     \"" + text +
                       "\",\n     \"" + noted + "\"},");
        // The bound check comes first so kKept is never indexed past its end when the set has more
        // files than rows. A name at the wrong position also counts as not kept, so a file
        // inserted into the set pushes every later file into this case.
        if (i >= std::size(kKept) || now.name != std::string(kKept[i].name)) {
            differ.push_back(script.file_name + ": not kept");
        } else if (source != kKept[i].source) {
            // Checked before the translation: when the input changed, its translation may change
            // with it, so only the cause is named. A new line ending from the writer, for example,
            // shows here and not as "another translation".
            differ.push_back(script.file_name + ": another source (the file set's writer changed)");
        } else if (text != kKept[i].translation) {
            // Reached only when the source is the kept one, so the translator itself made
            // different text.
            differ.push_back(script.file_name + ": another translation");
        } else if (noted != kKept[i].notes) {
            // The same text, but the notes differ in content, number or order.
            differ.push_back(script.file_name + ": other notes");
        }
    }
    // The loop reports only rows it reached, so kept rows past the end of the set are caught here
    // alone. With one file fewer than there are rows, every file in the loop can match and this
    // count check still fails.
    EXPECT_EQ(files.size(), std::size(kKept)) << "files in the set and kept translations";
    std::string report;
    // One line for each differing file, with its cause, as the failure message.
    for (const std::string& line : differ)
        report += line + "\n";
    // EXPECT rather than ASSERT, so the table below is still printed.
    EXPECT_TRUE(differ.empty()) << report;
    // Printed only on a difference, so passing runs stay quiet. The table holds every file,
    // matching ones included.
    if (!differ.empty()) {
        std::string table;
        for (const std::string& row : made)
            table += row + "\n";
        // Printed after the failure report as one block, ready to be copied into kKept.
        std::printf("The digests of this translator's output:\n%s", table.c_str());
    }
}

}  // namespace
}  // namespace tamrel
